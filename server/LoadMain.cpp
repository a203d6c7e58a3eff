// murmo-load: opens N clients in one room of a chat server, has S of them send chat lines, and
// reports relayed deliveries per second, loss and the delay from send to receipt.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

#include "LoadGenerator.h"

// Runs one load test on this thread, progress going to stderr and the formatted result to stdout;
// exits 1 when the run recorded an error. Options checked with PositiveNumber reject 0 and
// negatives, but --rate has no check, so 0 or less selects saturated sending.
int main(int argc, char** argv) {
  murmo::TLoadOptions Options;
  CLI::App App{"murmo-load: load generator for murmo-server"};
  App.add_option("--server", Options.ServerAddress, "address of the chat server")
      ->capture_default_str();
  App.add_option("--port", Options.Port, "port of the chat server")->capture_default_str();
  App.add_option("--from", Options.LocalAddresses, "local addresses to connect from, used in turn");
  App.add_option("-n,--clients", Options.Clients, "clients in the room")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  App.add_option("-s,--senders", Options.Senders, "clients that send")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  App.add_option("-r,--rate", Options.Rate,
                 "lines per second from all senders together; 0 = as fast as the server takes them")
      ->capture_default_str();
  App.add_option("--in-flight", Options.InFlight,
                 "with --rate 0: most lines not yet received by every client")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  App.add_option("-d,--seconds", Options.Seconds, "how long to send")->capture_default_str();
  App.add_option("--line-bytes", Options.LineBytes, "bytes of text per line")
      ->capture_default_str();
  App.add_option("--room", Options.Room, "room number")->capture_default_str();
  App.add_option("--join-seconds", Options.JoinSeconds, "longest wait for every client to log in")
      ->capture_default_str();
  App.add_option("--settle-seconds", Options.SettleSeconds,
                 "pause between the last login and the first line")
      ->capture_default_str();
  App.add_option("--drain-seconds", Options.DrainSeconds,
                 "longest wait for lines still in flight after sending")
      ->capture_default_str();
  App.add_option("--name-prefix", Options.NamePrefix, "login names are this prefix and a number")
      ->capture_default_str();
  CLI11_PARSE(App, argc, argv);

  rlimit Limit{};
  // Each simulated client holds one socket, so the soft descriptor limit is raised to the hard
  // limit; if that fails, sockets beyond the limit fail to open and those clients count as lost.
  if (getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur < Limit.rlim_max) {
    Limit.rlim_cur = Limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &Limit);
  }
  // With SIGPIPE ignored, writing to a socket the server has closed returns an error, reported as
  // a lost client, instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  const murmo::TLoadResult Result = murmo::RunLoad(
      Options, [](const std::string& Line) { std::cerr << "murmo-load: " << Line << "\n"; });
  std::cout << murmo::FormatLoadResult(Options, Result);
  return Result.Error.empty() ? 0 : 1;
}

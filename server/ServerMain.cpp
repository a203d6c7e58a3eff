// murmo-server: the reference chat server. One event loop thread serves every client; a second
// thread only reads operator commands from stdin and hands each line to the loop.
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "ChatServer.h"
#include "protocol/voqencryption.h"

namespace {

// Reads stdin line by line until end of input or until Stop() is called, posting each line to Run.
// Owned by main; the thread ends before the object is destroyed.
class TCommandReader {
 public:
  template <typename F>
  explicit TCommandReader(F Run) {
    // If pipe fails both ends stay -1, Stop writes nothing and the loop polls stdin alone, ending
    // only at end of input or a read error.
    if (pipe(WakePipe) != 0) WakePipe[0] = WakePipe[1] = -1;
    Thread = std::thread([this, Run] { Loop(Run); });
  }
  // Stop wakes the poll so join can return; the pipe is closed only after the thread is done with
  // it.
  ~TCommandReader() {
    Stop();
    Thread.join();
    if (WakePipe[0] >= 0) close(WakePipe[0]);
    if (WakePipe[1] >= 0) close(WakePipe[1]);
  }
  void Stop() {
    // The byte is never read, so the pipe stays readable and any later poll returns at once too.
    if (WakePipe[1] >= 0) (void)!write(WakePipe[1], "x", 1);
  }

 private:
  template <typename F>
  void Loop(F& Run) {
    std::string Pending;
    char Buffer[4096];
    for (;;) {
      pollfd Fds[2] = {{STDIN_FILENO, POLLIN, 0}, {WakePipe[0], POLLIN, 0}};
      if (poll(Fds, WakePipe[0] >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A stop request wins over any pending input.
      if (Fds[1].revents) return;
      const ssize_t Count = read(STDIN_FILENO, Buffer, sizeof Buffer);
      if (Count < 0 && errno == EINTR) continue;
      if (Count <= 0) {
        // A last line without a newline is still run.
        if (!Pending.empty()) Run(Pending);
        return;  // end of input: the server goes on without a console
      }
      Pending.append(Buffer, Count);
      // Runs every complete line in the buffer, e.g. "who\nres" runs "who" and keeps "res" for the
      // next read.
      for (size_t End; (End = Pending.find('\n')) != std::string::npos;) {
        Run(Pending.substr(0, End));
        Pending.erase(0, End + 1);
      }
    }
  }

  int WakePipe[2] = {-1, -1};
  std::thread Thread;
};

void RaiseFileLimit() {
  rlimit Limit{};
  if (getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur < Limit.rlim_max) {
    Limit.rlim_cur = Limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &Limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  murmo::TServerOptions Options;
  std::string FloodLimit = "20/5";
  int IdleSeconds = 120;
  std::string Level = "info";

  CLI::App App{"murmo-server: a chat server for the Murmo chat control"};
  App.add_option("--listen", Options.ListenAddress, "address to listen on")->capture_default_str();
  App.add_option("--port", Options.Port, "port to listen on")->capture_default_str();
  App.add_option("--bot", Options.BotName,
                 "name of a bot in room 1 that greets each user who joins");
  App.add_option("--flood-limit", FloodLimit,
                 "LINES/SECONDS a client may say; 0 turns the limit off")
      ->capture_default_str();
  App.add_option("--idle-timeout", IdleSeconds,
                 "seconds of silence after which a client is dropped")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  App.add_option("--log-level", Level, "trace, debug, info, warn, error or off")
      ->capture_default_str();
  CLI11_PARSE(App, argc, argv);

  // A malformed flood limit exits with 2, apart from 1 for a failed start.
  if (!murmo::ParseFloodLimit(FloodLimit, Options.FloodLines, Options.FloodSeconds)) {
    std::cerr << "--flood-limit: expected LINES/SECONDS (for example 20/5) or 0\n";
    return 2;
  }
  Options.IdleTimeout = std::chrono::seconds(IdleSeconds);

  auto Log = spdlog::stderr_logger_mt("murmo-server");
  Log->set_pattern("%Y-%m-%d %H:%M:%S.%e %l %v");
  Log->set_level(spdlog::level::from_str(Level));
  // Flushing from trace level up flushes after every message.
  Log->flush_on(spdlog::level::trace);

  RaiseFileLimit();
  murmo::BuildHexTable();
  std::signal(SIGPIPE, SIG_IGN);

  // Concurrency hint 1: only this thread runs the loop.
  boost::asio::io_context Io(1);
  std::unique_ptr<murmo::TChatServer> Server;
  try {
    Server = std::make_unique<murmo::TChatServer>(Io, Options, Log);
    Server->Start();
  } catch (const std::exception& Failure) {
    Log->error("cannot start: {}", Failure.what());
    return 1;
  }

  boost::asio::signal_set Signals(Io, SIGINT, SIGTERM);
  // The wait is not re-armed, so only the first SIGINT or SIGTERM stops the server; once Stop's
  // handlers end, Io.run returns.
  Signals.async_wait([&](const boost::system::error_code& Error, int Signal) {
    if (Error) return;
    Log->info("signal {}: stopping", Signal);
    Server->Stop();
  });

  {
    // Lines arrive on the reader thread and are posted so ExecuteCommand runs on the loop thread,
    // as TChatServer requires; the reply is written to stdout from there.
    TCommandReader Reader([&](std::string Line) {
      boost::asio::post(Io, [&Server, Line = std::move(Line)] {
        const std::string Reply = Server->ExecuteCommand(Line);
        std::fwrite(Reply.data(), 1, Reply.size(), stdout);
        std::fflush(stdout);
      });
    });
    // When this block ends, Reader's destructor stops and joins its thread after the loop has
    // returned.
    Io.run();
  }
  Log->info("stopped");
  return 0;
}

// murmo-web: serves the chat page and hosts one chat control per page session behind a WebSocket,
// all on one event-loop thread. SIGINT or SIGTERM closes every session and ends the program.
#include <CLI/CLI.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/resource.h>

#include "MurmoChannel.h"
#include "UserLocale.h"
#include "WebGateway.h"
#include "platform/posix/PosixPlatform.h"
#include "support/ProgramStartup.h"

namespace {

// "ADDR:PORT", "[V6ADDR]:PORT" or "ADDR" (port 8080).
bool SplitListen(const std::string& Listen, std::string& Address, unsigned short& Port) {
  std::string PortText = "8080";
  if (!Listen.empty() && Listen.front() == '[') {
    const size_t Close = Listen.find(']');
    if (Close == std::string::npos) return false;
    Address = Listen.substr(1, Close - 1);
    if (Close + 1 < Listen.size()) {
      if (Listen[Close + 1] != ':') return false;
      PortText = Listen.substr(Close + 2);
    }
  } else {
    const size_t Colon = Listen.rfind(':');
    Address = Listen.substr(0, Colon);
    if (Colon != std::string::npos) PortText = Listen.substr(Colon + 1);
  }
  if (Address.empty() || PortText.empty() || PortText.size() > 5 ||
      PortText.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long Value = std::stoul(PortText);
  if (Value > 65535) return false;
  Port = static_cast<unsigned short>(Value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App App{"murmo-web: the chat page and one chat control per page session over a WebSocket"};
  std::string Listen = "127.0.0.1:8080";
  std::vector<std::string> AllowServers;
  murmo::TGatewayConfig Config;
  App.add_option("--listen", Listen, "address and port to serve the page on (default 127.0.0.1:8080)");
  App.add_option("--allow-server", AllowServers,
                 "chat server a page may connect to (repeatable; default 127.0.0.1 only); the first one is "
                 "the join form's server");
  App.add_option("--emoticon-host", Config.EmoticonHost,
                 "web host of the emoticon images in the chat HTML (default: this gateway's ADDR:PORT)");
  App.add_option("--max-sessions", Config.MaxSessions, "page sessions served at once (default 200)")
      ->check(CLI::Range(1, 100000));
  CLI11_PARSE(App, argc, argv);
  if (!SplitListen(Listen, Config.ListenAddress, Config.Port)) {
    std::fprintf(stderr, "murmo-web: --listen wants ADDR:PORT, not \"%s\"\n", Listen.c_str());
    return 2;
  }
  if (!AllowServers.empty()) Config.AllowedServers = AllowServers;

  // The user lists sort names with the user's collation.
  murmo::UseUserLocale();
  std::signal(SIGPIPE, SIG_IGN);
  // Each page session holds two sockets (the page's and its control's chat connection): take the
  // descriptors the system allows rather than the small default.
  rlimit Files{};
  if (getrlimit(RLIMIT_NOFILE, &Files) == 0 && Files.rlim_cur < Files.rlim_max) {
    Files.rlim_cur = Files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &Files);
  }

  murmo::ReturnFreedMemoryPromptly();
  boost::asio::io_context Io{1};
  murmo::TPosixPlatform Platform(Io);
  murmo::ProgramStartup(Platform);
  {
    murmo::TSessionOptions Options;
    // Factory needs the emoticon host, which is only known once the gateway has bound its port.
    murmo::TControlFactory Factory;
    murmo::TWebGateway Gateway(Io, Config, [&Factory](std::function<void(std::string)> Output) {
      return Factory(std::move(Output));
    });
    try {
      Gateway.Start();
    } catch (const std::exception& E) {
      std::fprintf(stderr, "murmo-web: cannot listen on %s: %s\n", Listen.c_str(), E.what());
      murmo::ProgramShutdown();
      return 1;
    }
    Options.EmoticonHost = Config.EmoticonHost.empty() ? Gateway.PageHosts().front() : Config.EmoticonHost;
    Factory = murmo::MurmoChannelFactory(Platform, Options);

    boost::asio::signal_set Signals(Io, SIGINT, SIGTERM);
    Signals.async_wait([&](const boost::system::error_code& Error, int) {
      if (Error) return;
      std::fprintf(stderr, "murmo-web: stopping\n");
      Gateway.Stop();
    });
    std::printf("murmo-web: serving http://%s/ (chat servers allowed: ", Gateway.PageHosts().front().c_str());
    for (size_t I = 0; I < Config.AllowedServers.size(); ++I) {
      std::printf("%s%s", I ? ", " : "", Config.AllowedServers[I].c_str());
    }
    std::printf(")\n");
    std::fflush(stdout);

    // A failure escaping a handler is reported and the loop goes on; the loop ends when Stop has
    // closed every session.
    for (;;) {
      try {
        Io.run();
        break;
      } catch (const std::exception& E) {
        std::fprintf(stderr, "murmo-web: %s\n", E.what());
      }
    }
  }
  murmo::ProgramShutdown();
  return 0;
}

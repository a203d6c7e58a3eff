// murmo-host: hosts one chat control and drives it with JSON lines, for scripts, bots and tests.
// Commands arrive on stdin, one per line; events and replies leave on stdout, one per line,
// flushed. One io_context runs the control, its socket and its timers; a reader thread only posts
// stdin lines into that loop, so the control is touched on the loop thread alone. At the end of
// stdin the control is destroyed (raising OnDestroy) and the host exits 0.
#include <CLI/CLI.hpp>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "ControlSession.h"
#include "UserLocale.h"
#include "platform/posix/PosixPlatform.h"
#include "support/ProgramStartup.h"

namespace {

void WriteLine(const std::string& Line) {
  std::fwrite(Line.data(), 1, Line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App App{"murmo-host: one chat control driven by JSON lines on stdin and stdout"};
  std::string Charset = "windows-1252";
  murmo::TSessionOptions Options;
  App.add_option("--charset", Charset,
                 "windows-1252: convert the control's text to and from UTF-8 (default); "
                 "utf-8: pass bytes through unchanged")
      ->check(CLI::IsMember({"windows-1252", "utf-8"}, CLI::ignore_case));
  App.add_option("--emoticon-host", Options.EmoticonHost,
                 "web host of the emoticon images in the chat HTML");
  CLI11_PARSE(App, argc, argv);
  Options.Charset = CLI::detail::to_lower(Charset) == "utf-8" ? murmo::TCharset::Utf8
                                                              : murmo::TCharset::Windows1252;

  // The user list sorts names with the user's collation.
  murmo::UseUserLocale();
  // A reader that went away must not kill the host in the middle of a write.
  std::signal(SIGPIPE, SIG_IGN);

  murmo::ReturnFreedMemoryPromptly();
  boost::asio::io_context Io;
  murmo::TPosixPlatform Platform(Io);
  murmo::ProgramStartup(Platform);
  {
    murmo::TControlSession Session(Platform, Options, WriteLine);
    auto Work = boost::asio::make_work_guard(Io);
    std::thread Reader([&] {
      std::string Line;
      while (std::getline(std::cin, Line)) {
        boost::asio::post(Io,
                          [&Session, Command = std::move(Line)] { Session.HandleLine(Command); });
        Line.clear();
      }
      boost::asio::post(Io, [&] {
        Session.Close();
        Work.reset();
        Io.stop();
      });
    });
    // A failure escaping a handler is reported and the loop goes on: the reader still owns stdin.
    for (;;) {
      try {
        Io.run();
        break;
      } catch (const std::exception& E) {
        std::fprintf(stderr, "murmo-host: %s\n", E.what());
      }
    }
    Reader.join();
  }
  murmo::ProgramShutdown();
  return 0;
}

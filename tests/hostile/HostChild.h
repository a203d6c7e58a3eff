// THost: murmo-host as a child process of the hostile and soak suites, its stdin and stdout on
// pipes, read as JSON lines with bounded waits. Killed by its id if still running at the end.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostileKit.h"
#include "testkit/ChildProcess.h"

namespace murmo::hostile {

using nlohmann::json;
using namespace std::chrono_literals;

// murmo-host, or MURMO_HOST_WRAPPER with murmo-host: a tool to run it under, e.g. "valgrind
// --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=3" (the manual leak check of
// the hosts).
inline std::vector<std::string> HostCommandLine() {
  if (const char* Wrapper = std::getenv("MURMO_HOST_WRAPPER"))
    return {"/bin/sh", "-c", std::string("exec ") + Wrapper + " " + MURMO_HOST_PATH};
  return {MURMO_HOST_PATH};
}

class THost {
 public:
  THost() : Process(HostCommandLine()) {}

  pid_t Pid() const { return Process.Pid(); }

  void Command(const json& Line) { ASSERT_NO_THROW(Process.WriteLine(Line.dump())); }
  // The next line of stdout as JSON, or nothing at the deadline or the end of stdout.
  std::optional<json> Next(std::chrono::milliseconds Limit = 5s) {
    const auto Line = Process.ReadLine(Limit);
    if (!Line) return std::nullopt;
    return json::parse(*Line);
  }
  // Reads lines until one satisfies Match; false at the deadline.
  bool WaitFor(const std::function<bool(const json&)>& Match, std::chrono::milliseconds Limit) {
    const auto Deadline = TClock::now() + Limit;
    while (TClock::now() < Deadline) {
      const auto Line =
          Next(std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()));
      if (!Line) return false;
      if (Match(*Line)) return true;
    }
    return false;
  }
  bool WaitReceive(const std::string& Text, std::chrono::milliseconds Limit) {
    return WaitFor(
        [&](const json& Line) {
          return Line.value("event", "") == "OnReceive" &&
                 Line.value("ReceiveBuffer", "").find(Text) != std::string::npos;
        },
        Limit);
  }
  // Ends stdin and waits (bounded) for the exit; the exit status or -1.
  int Finish() {
    Process.CloseStdin();
    while (Process.ReadLine(5s)) {
    }
    return Process.Wait(5s).value_or(-1);
  }

 private:
  murmo::testing::TChildProcess Process;
};

}  // namespace murmo::hostile

// THost: murmo-host as a child process of the hostile and soak suites, its stdin and stdout on
// pipes, read as JSON lines with bounded waits. Killed by its id if still running at the end.
#pragma once

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "HostileKit.h"

namespace murmo::hostile {

using nlohmann::json;
using namespace std::chrono_literals;

// murmo-host with its stdin and stdout on pipes; killed by its id if still running at the end.
class THost {
 public:
  THost() {
    int In[2], Out[2];
    // Close-on-exec, so a later child does not hold this one's stdin open.
    if (pipe2(In, O_CLOEXEC) != 0 || pipe2(Out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    Pid = fork();
    if (Pid == 0) {
      dup2(In[0], STDIN_FILENO);
      dup2(Out[1], STDOUT_FILENO);
      close(In[0]), close(In[1]), close(Out[0]), close(Out[1]);
      // MURMO_HOST_WRAPPER runs the host under a tool, e.g. "valgrind --leak-check=full
      // --errors-for-leak-kinds=definite --error-exitcode=3" (the manual leak check of the hosts).
      if (const char* Wrapper = std::getenv("MURMO_HOST_WRAPPER")) {
        const std::string Line = std::string("exec ") + Wrapper + " " + MURMO_HOST_PATH;
        execl("/bin/sh", "sh", "-c", Line.c_str(), static_cast<char*>(nullptr));
      }
      execl(MURMO_HOST_PATH, MURMO_HOST_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(In[0]);
    close(Out[1]);
    Stdin = In[1];
    Stdout = Out[0];
    signal(SIGPIPE, SIG_IGN);
  }
  ~THost() {
    if (Stdin >= 0) close(Stdin);
    if (Stdout >= 0) close(Stdout);
    if (Pid > 0 && !Exited) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }
  THost(const THost&) = delete;
  THost& operator=(const THost&) = delete;

  void Command(const json& Line) {
    const std::string Bytes = Line.dump() + "\n";
    ASSERT_EQ(write(Stdin, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
  }
  // The next line of stdout as JSON, or nothing at the deadline or the end of stdout.
  std::optional<json> Next(std::chrono::milliseconds Limit = 5s) {
    const auto Deadline = TClock::now() + Limit;
    for (;;) {
      const size_t End = Buffer.find('\n', Scanned);
      if (End != std::string::npos) {
        json Line = json::parse(Buffer.begin() + static_cast<std::ptrdiff_t>(Start),
                                Buffer.begin() + static_cast<std::ptrdiff_t>(End));
        Start = Scanned = End + 1;
        if (Start > (1 << 20)) {
          Buffer.erase(0, Start);
          Start = Scanned = 0;
        }
        return Line;
      }
      Scanned = Buffer.size();
      // Polled at least once, so a zero limit takes what is already there.
      const auto Left =
          std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now());
      pollfd P{Stdout, POLLIN, 0};
      if (poll(&P, 1, static_cast<int>(std::max<long>(0, Left.count()))) <= 0) {
        if (TClock::now() >= Deadline) return std::nullopt;
        continue;
      }
      char Chunk[65536];
      const ssize_t N = read(Stdout, Chunk, sizeof Chunk);
      if (N <= 0) return std::nullopt;
      Buffer.append(Chunk, static_cast<size_t>(N));
    }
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
    close(Stdin);
    Stdin = -1;
    while (Next(5s)) {
    }
    const auto Deadline = TClock::now() + 5s;
    while (TClock::now() < Deadline) {
      int Status = 0;
      if (waitpid(Pid, &Status, WNOHANG) == Pid) {
        Exited = true;
        if (WIFSIGNALED(Status))
          std::fprintf(stderr, "murmo-host ended by signal %d\n", WTERMSIG(Status));
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
      }
      poll(nullptr, 0, 20);  // a bounded wait for the child's exit
    }
    return -1;
  }
  pid_t Pid = -1;

 private:
  int Stdin = -1;
  int Stdout = -1;
  bool Exited = false;
  std::string Buffer;
  size_t Start = 0;    // first byte of the next line
  size_t Scanned = 0;  // no line end between Start and here
};

}  // namespace murmo::hostile

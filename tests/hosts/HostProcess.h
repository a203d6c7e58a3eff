// THostProcess: murmo-host run as a child process with its stdin and stdout on pipes. Lines are
// written to its stdin and read from its stdout with bounded waits; the child is killed (by its id)
// if it is still running when the object goes away.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmo::testing {

class THostProcess {
 public:
  explicit THostProcess(const std::string& Path, const std::vector<std::string>& Args = {}) {
    int In[2], Out[2];
    if (pipe(In) != 0 || pipe(Out) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> Argv{Path};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    std::vector<char*> Pointers;
    for (auto& A : Argv) Pointers.push_back(A.data());
    Pointers.push_back(nullptr);
    Pid = fork();
    if (Pid < 0) throw std::runtime_error("fork failed");
    if (Pid == 0) {
      dup2(In[0], STDIN_FILENO);
      dup2(Out[1], STDOUT_FILENO);
      close(In[0]), close(In[1]), close(Out[0]), close(Out[1]);
      execv(Path.c_str(), Pointers.data());
      _exit(127);
    }
    close(In[0]);
    close(Out[1]);
    Stdin = In[1];
    Stdout = Out[0];
    signal(SIGPIPE, SIG_IGN);
  }
  ~THostProcess() {
    if (Stdin >= 0) close(Stdin);
    if (Stdout >= 0) close(Stdout);
    if (Pid > 0 && !Exited) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }
  THostProcess(const THostProcess&) = delete;
  THostProcess& operator=(const THostProcess&) = delete;

  void WriteLine(const std::string& Line) {
    const std::string Bytes = Line + "\n";
    size_t Done = 0;
    while (Done < Bytes.size()) {
      const ssize_t N = write(Stdin, Bytes.data() + Done, Bytes.size() - Done);
      if (N <= 0) throw std::runtime_error("write to murmo-host failed");
      Done += static_cast<size_t>(N);
    }
  }
  void CloseStdin() {
    if (Stdin >= 0) close(Stdin);
    Stdin = -1;
  }

  // The next line of stdout, or nothing when the timeout passes or stdout ends first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds Timeout = std::chrono::seconds(5)) {
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
      const size_t End = Buffer.find('\n');
      if (End != std::string::npos) {
        std::string Line = Buffer.substr(0, End);
        Buffer.erase(0, End + 1);
        return Line;
      }
      if (Eof) return std::nullopt;
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
          Deadline - std::chrono::steady_clock::now());
      if (Left.count() <= 0) return std::nullopt;
      pollfd P{Stdout, POLLIN, 0};
      if (poll(&P, 1, static_cast<int>(Left.count())) <= 0) continue;
      char Chunk[4096];
      const ssize_t N = read(Stdout, Chunk, sizeof Chunk);
      if (N <= 0) {
        Eof = true;
      } else {
        Buffer.append(Chunk, static_cast<size_t>(N));
      }
    }
  }

  // Waits for the exit; the exit code, or nothing after the timeout (or on a signal).
  std::optional<int> Wait(std::chrono::milliseconds Timeout = std::chrono::seconds(5)) {
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    while (std::chrono::steady_clock::now() < Deadline) {
      int Status = 0;
      const pid_t R = waitpid(Pid, &Status, WNOHANG);
      if (R == Pid) {
        Exited = true;
        if (WIFEXITED(Status)) return WEXITSTATUS(Status);
        return std::nullopt;
      }
      poll(nullptr, 0, 10);  // a bounded wait for the child's exit
    }
    return std::nullopt;
  }

 private:
  pid_t Pid = -1;
  int Stdin = -1;
  int Stdout = -1;
  bool Eof = false;
  bool Exited = false;
  std::string Buffer;
};

}  // namespace murmo::testing

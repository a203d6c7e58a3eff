// TChildProcess: a program run as a child process with its stdin and stdout on pipes. Lines are
// written to its stdin and read from its stdout with bounded waits; the child is killed (by its id)
// if it is still running when the object goes away. The tests use it to drive murmo-host.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmo::testing {

class TChildProcess {
 public:
  // Argv[0] is the program's path.
  explicit TChildProcess(std::vector<std::string> Argv) {
    int In[2], Out[2];
    // Close-on-exec, so a later child does not hold this one's stdin open.
    if (pipe2(In, O_CLOEXEC) != 0 || pipe2(Out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    std::vector<char*> Pointers;
    for (auto& A : Argv) Pointers.push_back(A.data());
    Pointers.push_back(nullptr);
    ChildPid = fork();
    if (ChildPid < 0) throw std::runtime_error("fork failed");
    if (ChildPid == 0) {
      dup2(In[0], STDIN_FILENO);
      dup2(Out[1], STDOUT_FILENO);
      close(In[0]), close(In[1]), close(Out[0]), close(Out[1]);
      execv(Pointers[0], Pointers.data());
      _exit(127);
    }
    close(In[0]);
    close(Out[1]);
    Stdin = In[1];
    Stdout = Out[0];
    signal(SIGPIPE, SIG_IGN);
  }
  ~TChildProcess() {
    if (Stdin >= 0) close(Stdin);
    if (Stdout >= 0) close(Stdout);
    if (ChildPid > 0 && !Exited) {
      kill(ChildPid, SIGKILL);
      waitpid(ChildPid, nullptr, 0);
    }
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return ChildPid; }

  // Raises when the child does not take the whole line.
  void WriteLine(const std::string& Line) {
    const std::string Bytes = Line + "\n";
    size_t Done = 0;
    while (Done < Bytes.size()) {
      const ssize_t N = write(Stdin, Bytes.data() + Done, Bytes.size() - Done);
      if (N <= 0) throw std::runtime_error("write to the child process failed");
      Done += static_cast<size_t>(N);
    }
  }
  void CloseStdin() {
    if (Stdin >= 0) close(Stdin);
    Stdin = -1;
  }

  // The next line of stdout, or nothing when the timeout passes or stdout ends first. Stdout is
  // polled at least once, so a zero timeout takes what is already there.
  std::optional<std::string> ReadLine(std::chrono::milliseconds Timeout = std::chrono::seconds(5)) {
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
      const size_t End = Buffer.find('\n', Scanned);
      if (End != std::string::npos) {
        std::string Line = Buffer.substr(Start, End - Start);
        Start = Scanned = End + 1;
        // Read lines are dropped in large steps, so a long burst of lines is not copied per line.
        if (Start > (1 << 20)) {
          Buffer.erase(0, Start);
          Start = Scanned = 0;
        }
        return Line;
      }
      Scanned = Buffer.size();
      if (Eof) return std::nullopt;
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
          Deadline - std::chrono::steady_clock::now());
      pollfd P{Stdout, POLLIN, 0};
      if (poll(&P, 1, static_cast<int>(std::max<long>(0, Left.count()))) <= 0) {
        if (std::chrono::steady_clock::now() >= Deadline) return std::nullopt;
        continue;
      }
      char Chunk[65536];
      const ssize_t N = read(Stdout, Chunk, sizeof Chunk);
      if (N <= 0)
        Eof = true;
      else
        Buffer.append(Chunk, static_cast<size_t>(N));
    }
  }

  // Waits for the exit; the exit code, or nothing after the timeout or when a signal ended the
  // child (which is reported on stderr).
  std::optional<int> Wait(std::chrono::milliseconds Timeout = std::chrono::seconds(5)) {
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    while (std::chrono::steady_clock::now() < Deadline) {
      int Status = 0;
      if (waitpid(ChildPid, &Status, WNOHANG) == ChildPid) {
        Exited = true;
        if (WIFEXITED(Status)) return WEXITSTATUS(Status);
        if (WIFSIGNALED(Status))
          std::fprintf(stderr, "%d ended by signal %d\n", static_cast<int>(ChildPid),
                       WTERMSIG(Status));
        return std::nullopt;
      }
      poll(nullptr, 0, 10);  // a bounded wait for the child's exit
    }
    return std::nullopt;
  }

 private:
  pid_t ChildPid = -1;
  int Stdin = -1;
  int Stdout = -1;
  bool Eof = false;
  bool Exited = false;
  std::string Buffer;
  size_t Start = 0;    // first byte of the next line
  size_t Scanned = 0;  // no line end between Start and here
};

}  // namespace murmo::testing

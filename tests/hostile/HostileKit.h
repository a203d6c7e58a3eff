// Helpers of the hostile-peer and soak suites: resident memory of a process, a raw loopback
// connection that tolerates every failure (a hostile peer does not care whether the other side
// still listens), and the rounds of abuse after which memory must have come back to a flat line.
// Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace murmo::hostile {

using TClock = std::chrono::steady_clock;

// VmRSS of Pid in KiB, or -1 when the process is gone.
inline long ResidentKiB(int Pid) {
  std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind("VmRSS:", 0) == 0) return std::strtol(Line.c_str() + 6, nullptr, 10);
  return -1;
}

// True in builds with AddressSanitizer, whose shadow memory raises every process's footprint.
constexpr bool Sanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// The ceiling of "memory stays under 100 MiB": absolute in a plain build; over the process's own
// starting size under AddressSanitizer.
inline long MemoryCeilingKiB(long StartKiB) {
  return Sanitized ? StartKiB + 100 * 1024 : 100 * 1024;
}

// Under AddressSanitizer, freed memory waits in a quarantine (256 MiB) before it is reused, so the
// resident size of a sanitized child climbs with everything it ever freed. The children started
// after this call get no quarantine, so their memory can be measured for growth.
inline void MeasurableChildren() {
  if (!Sanitized) return;
  std::string Options;
  if (const char* Now = std::getenv("ASAN_OPTIONS")) Options = std::string(Now) + ":";
  if (Options.find("quarantine_size_mb") == std::string::npos) {
    Options += "quarantine_size_mb=0";
    ::setenv("ASAN_OPTIONS", Options.c_str(), 1);
  }
}

// A client connection that writes whatever it is told and never fails the test by itself.
class TRawPeer {
 public:
  TRawPeer(const std::string& Address, uint16_t Port = 10255) {
    Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(Port);
    inet_pton(AF_INET, Address.c_str(), &To.sin_addr);
    Connected = ::connect(Fd, reinterpret_cast<sockaddr*>(&To), sizeof To) == 0;
    const int One = 1;
    setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
  }
  ~TRawPeer() { Close(); }
  TRawPeer(const TRawPeer&) = delete;
  TRawPeer& operator=(const TRawPeer&) = delete;

  // Writes Bytes (blocking); false once the other side has gone.
  bool Write(std::string_view Bytes) {
    while (!Bytes.empty()) {
      const ssize_t N = ::send(Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) return false;
      Bytes.remove_prefix(static_cast<size_t>(N));
    }
    return true;
  }
  // Reads what arrives within Limit (at most Max bytes); empty on silence, end or error.
  std::string Read(std::chrono::milliseconds Limit, size_t Max = 1 << 16) {
    pollfd P{Fd, POLLIN, 0};
    if (::poll(&P, 1, static_cast<int>(Limit.count())) <= 0) return {};
    std::string Chunk(Max, '\0');
    const ssize_t N = ::recv(Fd, Chunk.data(), Chunk.size(), 0);
    if (N <= 0) {
      Ended = true;
      return {};
    }
    Chunk.resize(static_cast<size_t>(N));
    return Chunk;
  }
  // Waits (bounded) until the other side closes; true when it did.
  bool WaitEnded(std::chrono::milliseconds Limit) {
    const auto Deadline = TClock::now() + Limit;
    while (!Ended && TClock::now() < Deadline) Read(std::chrono::milliseconds(50));
    return Ended;
  }
  void Close() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
  bool Connected = false;
  bool Ended = false;
  int Fd = -1;
};

// Samples the memory of Pid until two samples 200 ms apart differ by at most 256 KiB (bounded to
// Limit) and returns the last: the level memory settles at after a burst of work.
inline long SettledKiB(int Pid, std::chrono::milliseconds Limit = std::chrono::seconds(5)) {
  const auto Deadline = TClock::now() + Limit;
  long Last = ResidentKiB(Pid);
  while (TClock::now() < Deadline) {
    ::poll(nullptr, 0, 200);  // a sampling interval, not a wait for an event
    const long Now = ResidentKiB(Pid);
    if (std::labs(Now - Last) <= 256) return Now;
    Last = Now;
  }
  return Last;
}

// Runs Abuse three times (or MURMO_HOSTILE_ROUNDS); after each round CheckResponsive(Round) checks
// that the process Pid (Who) is responsive. Memory after the last round must not be above the
// highest level of the rounds before it by more than SlackKiB: the allocator keeps some freed
// buffers resident, so a level is noisy by about the size of the largest buffer the abuse
// legitimately needs, while a leak of what the abuse sends would climb by that amount every round.
// Prints the levels and SlowestReplyMs, which CheckResponsive keeps.
inline void ExpectSurvivesRounds(const char* Who, int Pid, long StartKiB,
                                 const std::function<void()>& Abuse,
                                 const std::function<void(int Round)>& CheckResponsive,
                                 const long& SlowestReplyMs, long SlackKiB) {
  const char* Override = std::getenv("MURMO_HOSTILE_ROUNDS");
  const int Rounds = Override ? std::max(3, std::atoi(Override)) : 3;
  std::vector<long> Settled(static_cast<size_t>(Rounds));
  for (int Round = 0; Round < Rounds; ++Round) {
    Abuse();
    if (::testing::Test::HasFatalFailure()) return;
    CheckResponsive(Round);
    Settled[static_cast<size_t>(Round)] = SettledKiB(Pid);
  }
  std::string Levels;
  for (const long Level : Settled) Levels += (Levels.empty() ? "" : ", ") + std::to_string(Level);
  std::printf("%s RSS: start %ld KiB, after each round %s KiB; slowest reply %ld ms\n", Who,
              StartKiB, Levels.c_str(), SlowestReplyMs);
  const long Before = *std::max_element(Settled.begin(), Settled.end() - 1);
  EXPECT_LE(Settled.back(), Before + SlackKiB) << "memory kept growing on a repeat of the abuse";
}

}  // namespace murmo::hostile

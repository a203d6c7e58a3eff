/*
 * Implements the posix platform layer. Sockets and timers are built on the shared io_context, the
 * version record and computer identity come from PosixComputerID, and the clock, executable path
 * and local time are read straight from the system. Named mutexes are local objects whose release
 * does nothing.
 */
#include "platform/posix/PosixPlatform.h"

#include <time.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/posix/AsioClientSocket.h"
#include "platform/posix/AsioTimer.h"
#include "platform/posix/PosixComputerID.h"

namespace murmo {

namespace {

// Nothing is locked or released, because no other process can see it.
class TLocalMutex final : public INamedMutex {
 public:
  void Release() override {}
};

}  // namespace

TPosixPlatform::TPosixPlatform(boost::asio::io_context& Io, std::string MachineIdPath)
    : Io(Io), MachineIdPath(std::move(MachineIdPath)) {}

std::unique_ptr<IClientSocket> TPosixPlatform::NewClientSocket() {
  return std::make_unique<TAsioClientSocket>(Io);
}

std::unique_ptr<ITimer> TPosixPlatform::NewTimer() {
  return std::make_unique<TAsioTimer>(Io);
}

uint32_t TPosixPlatform::TickCount() {
  auto Since = std::chrono::steady_clock::now().time_since_epoch();
  // The steady clock's milliseconds are truncated to 32 bits, so the count wraps after 2^32 ms,
  // about 49.7 days.
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Since).count());
}

std::string TPosixPlatform::HostExecutablePath() {
  std::error_code Failure;
  // The error-code overload keeps exceptions from leaving here; a failed read gives an empty path.
  std::filesystem::path Path = std::filesystem::read_symlink("/proc/self/exe", Failure);
  return Failure ? std::string() : Path.string();
}

TOSVersionInfo TPosixPlatform::OSVersion() {
  return PosixOSVersion();
}

TLocalTime TPosixPlatform::LocalTime() {
  auto Now = std::chrono::system_clock::now();
  time_t Seconds = std::chrono::system_clock::to_time_t(Now);
  tm Parts{};
  localtime_r(&Seconds, &Parts);
  auto Millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(Now.time_since_epoch()).count() % 1000;
  TLocalTime Time;
  // tm_mon counts from 0, so January becomes 1.
  Time.Month = Parts.tm_mon + 1;
  Time.Day = Parts.tm_mday;
  Time.Hour = Parts.tm_hour;
  Time.Minute = Parts.tm_min;
  Time.Second = Parts.tm_sec;
  Time.Millisecond = static_cast<int>(Millis < 0 ? Millis + 1000 : Millis);
  return Time;
}

std::string TPosixPlatform::ComputerIdentity() {
  return PosixComputerIdentity(MachineIdPath);
}

// The name is ignored: each call gives a fresh, independent mutex.
std::unique_ptr<INamedMutex> TPosixPlatform::CreateNamedMutex(const std::string&) {
  return std::make_unique<TLocalMutex>();
}

void ReturnFreedMemoryPromptly() {
#if defined(__GLIBC__)
  // Setting either limit by hand also stops the C library from adjusting them by itself.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

}  // namespace murmo

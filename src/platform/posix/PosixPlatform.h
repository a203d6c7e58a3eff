// TPosixPlatform: the platform layer of the posix hosts, on Boost.Asio. Created by the host over
// the io_context that the host runs on its one thread (the io_context must outlive the platform and
// everything made by it). No registry: NewRegistry gives nullptr.
#pragma once

#include <string>

#include <boost/asio/io_context.hpp>

#include "platform/Platform.h"

namespace murmo {

class TPosixPlatform final : public IPlatform {
 public:
  // MachineIdPath is the file the computer identity is derived from.
  explicit TPosixPlatform(boost::asio::io_context& Io,
                          std::string MachineIdPath = "/etc/machine-id");

  std::unique_ptr<IClientSocket> NewClientSocket() override;
  std::unique_ptr<ITimer> NewTimer() override;
  uint32_t TickCount() override;
  std::unique_ptr<IRegistry> NewRegistry() override { return nullptr; }
  // The target of /proc/self/exe; empty when it cannot be read.
  std::string HostExecutablePath() override;
  TOSVersionInfo OSVersion() override;
  TLocalTime LocalTime() override;
  std::string ComputerIdentity() override;
  // A mutex that nothing else can see: there is nothing to exclude off Windows.
  std::unique_ptr<INamedMutex> CreateNamedMutex(const std::string& Name) override;

  boost::asio::io_context& IoContext() { return Io; }

 private:
  boost::asio::io_context& Io;
  std::string MachineIdPath;
};

// Makes the process hand freed memory back to the system promptly: buffers of 256 KiB and more are
// mapped on their own and released when freed, and free space above 1 MiB at the top of the heap
// is returned. Without it the C library raises both limits after the first large buffer is freed,
// and a long-lived host keeps the peak of every burst it ever received resident. Called by the
// posix hosts' main before any work; a no-op where the C library has no such settings.
void ReturnFreedMemoryPromptly();

}  // namespace murmo

// TWin32Platform: the platform layer of the Windows build: Windows Sockets and window timers on the
// notification window of the thread that uses it, GetTickCount, the registry, GetVersionEx, named
// mutexes and the host executable's path. Created by the host (the COM server) on its
// user-interface thread and used on that thread only; it must outlive everything made by it.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace murmo {

class TWin32Platform final : public IPlatform {
 public:
  std::unique_ptr<IClientSocket> NewClientSocket() override;
  std::unique_ptr<ITimer> NewTimer() override;
  uint32_t TickCount() override;  // GetTickCount
  // Registry sessions; LocalMachine and CurrentUser map to HKEY_LOCAL_MACHINE and
  // HKEY_CURRENT_USER, and a leading "\" of a path means the root key.
  std::unique_ptr<IRegistry> NewRegistry() override;
  // The executable of the process (the host program, not the DLL holding this code).
  std::string HostExecutablePath() override;
  // GetVersionEx with the basic version structure.
  TOSVersionInfo OSVersion() override;
  TLocalTime LocalTime() override;
  // The identity kept under HKEY_LOCAL_MACHINE (GetComputerID).
  std::string ComputerIdentity() override;
  // CreateMutexA asking for initial ownership; ReleaseMutex on Release, CloseHandle on destruction.
  std::unique_ptr<INamedMutex> CreateNamedMutex(const std::string& Name) override;
};

}  // namespace murmo

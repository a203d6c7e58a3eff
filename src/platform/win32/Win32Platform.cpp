/*
 * Builds the Win32 platform objects: sockets and timers come from their own classes, while the
 * registry session and named mutex are small wrappers defined here over the Win32 API, and the
 * other members query the system directly. ComputerIdentity joins three of them, passing a fresh
 * registry session, the platform id from OSVersion and the local time to GetComputerID. A registry
 * session holds at most one open key, and each OpenKey closes the previous one first.
 */
#include "platform/win32/Win32Platform.h"

// Windows headers need this order.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "platform/win32/Win32ClientSocket.h"
#include "platform/win32/Win32Timer.h"
#include "users/VOQComputerID.h"

namespace murmo {

namespace {

// One open key at a time.
class TWin32Registry final : public IRegistry {
 public:
  ~TWin32Registry() override { CloseKey(); }

  // Backslashes at either end are stripped, so "\Software\X\" opens "Software\X" under the chosen
  // root.
  bool OpenKey(TRegistryRoot Root, const std::string& Path, bool CanCreate) override {
    CloseKey();
    HKEY RootKey = Root == TRegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    std::string Relative = Path;
    while (!Relative.empty() && Relative.front() == '\\') Relative.erase(0, 1);
    while (!Relative.empty() && Relative.back() == '\\') Relative.pop_back();
    LONG Result;
    if (CanCreate) {
      Result = RegCreateKeyExA(RootKey, Relative.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_READ | KEY_WRITE, nullptr, &Key, nullptr);
    } else {
      Result = RegOpenKeyExA(RootKey, Relative.c_str(), 0, KEY_READ | KEY_WRITE, &Key);
    }
    // Key is cleared on failure so that later reads and writes report false.
    if (Result != ERROR_SUCCESS) Key = nullptr;
    return Key != nullptr;
  }

  bool ReadString(const std::string& Name, std::string& Value) override {
    Value.clear();
    if (!Key) return false;
    DWORD Type = 0, Size = 0;
    LONG Result = RegQueryValueExA(Key, Name.c_str(), nullptr, &Type, nullptr, &Size);
    // A missing value is not an error: it gives true with an empty Value, while any other failure
    // or a non-string type gives false.
    if (Result == ERROR_FILE_NOT_FOUND) return true;
    if (Result != ERROR_SUCCESS || (Type != REG_SZ && Type != REG_EXPAND_SZ)) return false;
    // The first query only learned the size in bytes; this one fills the buffer and sets Size to
    // the bytes actually written.
    std::string Buffer(Size, '\0');
    Result = RegQueryValueExA(Key, Name.c_str(), nullptr, &Type,
                              reinterpret_cast<BYTE*>(Buffer.data()), &Size);
    if (Result != ERROR_SUCCESS) return false;
    Buffer.resize(Size);
    while (!Buffer.empty() && Buffer.back() == '\0') Buffer.pop_back();
    Value = Buffer;
    return true;
  }

  bool WriteString(const std::string& Name, const std::string& Value) override {
    if (!Key) return false;
    // The size counts the terminating NUL, so "abc" is written as four bytes.
    return RegSetValueExA(Key, Name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(Value.c_str()),
                          static_cast<DWORD>(Value.size() + 1)) == ERROR_SUCCESS;
  }

  void CloseKey() override {
    if (Key) RegCloseKey(Key);
    Key = nullptr;
  }

 private:
  HKEY Key = nullptr;
};

class TWin32Mutex final : public INamedMutex {
 public:
  explicit TWin32Mutex(HANDLE Handle) : Handle(Handle) {}
  ~TWin32Mutex() override { CloseHandle(Handle); }
  void Release() override { ReleaseMutex(Handle); }

 private:
  HANDLE Handle;
};

}  // namespace

std::unique_ptr<IClientSocket> TWin32Platform::NewClientSocket() {
  return std::make_unique<TWin32ClientSocket>();
}

std::unique_ptr<ITimer> TWin32Platform::NewTimer() {
  return std::make_unique<TWin32Timer>();
}

uint32_t TWin32Platform::TickCount() {
  return GetTickCount();
}

std::unique_ptr<IRegistry> TWin32Platform::NewRegistry() {
  return std::make_unique<TWin32Registry>();
}

std::string TWin32Platform::HostExecutablePath() {
  std::string Path(MAX_PATH, '\0');
  // A Length equal to the buffer size means the path was cut short, so the buffer doubles (260,
  // then 520) and the call is repeated; a Length of 0 gives an empty path.
  for (;;) {
    DWORD Length = GetModuleFileNameA(nullptr, Path.data(), static_cast<DWORD>(Path.size()));
    if (Length == 0) return std::string();
    if (Length < Path.size()) {
      Path.resize(Length);
      return Path;
    }
    Path.resize(Path.size() * 2);
  }
}

TOSVersionInfo TWin32Platform::OSVersion() {
  OSVERSIONINFOA Record{};
  Record.dwOSVersionInfoSize = sizeof Record;
  TOSVersionInfo Version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // On failure the default TOSVersionInfo is returned.
  if (!GetVersionExA(&Record)) return Version;
#pragma GCC diagnostic pop
  Version.PlatformId = Record.dwPlatformId;
  Version.MajorVersion = Record.dwMajorVersion;
  Version.MinorVersion = Record.dwMinorVersion;
  Version.BuildNumber = Record.dwBuildNumber;
  return Version;
}

TLocalTime TWin32Platform::LocalTime() {
  SYSTEMTIME Now;
  GetLocalTime(&Now);
  TLocalTime Time;
  Time.Month = Now.wMonth;
  Time.Day = Now.wDay;
  Time.Hour = Now.wHour;
  Time.Minute = Now.wMinute;
  Time.Second = Now.wSecond;
  Time.Millisecond = Now.wMilliseconds;
  return Time;
}

std::string TWin32Platform::ComputerIdentity() {
  std::unique_ptr<IRegistry> Registry = NewRegistry();
  return GetComputerID(Registry.get(), OSVersion().PlatformId, LocalTime());
}

std::unique_ptr<INamedMutex> TWin32Platform::CreateNamedMutex(const std::string& Name) {
  // When a mutex of that name already exists, a handle to it is returned and initial ownership is
  // not granted; only a failed call gives nullptr.
  HANDLE Handle = CreateMutexA(nullptr, TRUE, Name.c_str());
  if (!Handle) return nullptr;
  return std::make_unique<TWin32Mutex>(Handle);
}

}  // namespace murmo

// The computer identity and version record of a posix system, for the login's system text. Plain
// functions, no state; they read the file system and uname and never raise.
#pragma once

#include <string>
#include <string_view>

#include "platform/Platform.h"

namespace murmo {

// Platform identifier of the posix version record: a value no Windows family uses (0 to 3).
inline constexpr uint32_t PosixPlatformId = 4;

// A stable identity of this computer derived from the machine-id file at MachineIdPath (normally
// /etc/machine-id): 13 upper-case letters, the same on every run and for every user, from which the
// machine id cannot be read back. "NOTAVAILABLE" when the file cannot be read or holds no id.
std::string PosixComputerIdentity(const std::string& MachineIdPath);

// The version record from uname: PosixPlatformId, then the first three decimal numbers of the
// kernel release (e.g. 6.1.0-13-amd64 gives 6, 1, 0); a missing number is 0.
TOSVersionInfo PosixOSVersion();
// The part of PosixOSVersion that reads a release text.
TOSVersionInfo PosixVersionFromRelease(std::string_view Release);

}  // namespace murmo

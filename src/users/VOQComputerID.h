// The computer identity and the system text the local user sends at login. The identity is kept as
// a registry value under the local machine and sent as letters; the registry session is borrowed
// for the call. Plain functions, no state.
#pragma once

#include <string>
#include <string_view>

#include "platform/Platform.h"

namespace murmo {

// Returned whenever the registry refuses the key, a read or a write.
inline constexpr std::string_view ComputerIDNotAvailable = "NOTAVAILABLE";

// Every digit replaced by a letter: 0..9 -> X Y Z A B C D E F G; other characters stay.
std::string DigitsToLetters(std::string_view Text);

// "mmddhhnnsszzz": month, day, hour, minute, second as two digits each, milliseconds as three.
std::string FormatSystemIDTime(const TLocalTime& Time);

// The identity of this computer, worked out afresh from the registry value "systemID" under
// "\SOFTWARE\Microsoft\Windows\CurrentVersion\systemCode" (PlatformId 1) or
// "\SOFTWARE\Microsoft\Windows NT\CurrentVersion\systemCode" (PlatformId 2). A missing or empty
// value is first written from Now. Other platforms give empty text without touching the registry; a
// null Registry or any refused operation gives "NOTAVAILABLE". Never raises.
std::string GetComputerID(IRegistry* Registry, uint32_t PlatformId, const TLocalTime& Now);

// "(" platform "." major "." minor "." build ")" in decimal, followed directly by Identity.
std::string BuildSystemText(const TOSVersionInfo& Version, std::string_view Identity);

}  // namespace murmo

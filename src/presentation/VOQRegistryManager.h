// The per-installation registry base path, derived from the host program's directory so that hosts
// installed in different places keep apart. Opened under the current user's root by whoever uses
// it.
#pragma once

#include <string>
#include <string_view>

namespace murmo {

class IPlatform;

// "\Software\NorvaneOnline\" + the directory of HostExecutablePath (up to and including its last
// "\",
// "/" or ":"), with every "\" turned into "|", + "\".
// C:\Program Files\Browser\browser.exe gives "\Software\NorvaneOnline\C:|Program Files|Browser|\".
std::string RegistryBaseKey(std::string_view HostExecutablePath);
std::string RegistryBaseKey(IPlatform& Platform);

}  // namespace murmo

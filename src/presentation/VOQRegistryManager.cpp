/*
 * Builds the per-installation key path from the host executable's directory, turning each
 * backslash into "|" so the whole directory stays one key segment.
 */
#include "presentation/VOQRegistryManager.h"

#include <algorithm>

#include "platform/Platform.h"

namespace murmo {

std::string RegistryBaseKey(std::string_view HostExecutablePath) {
  const size_t LastDelimiter = HostExecutablePath.find_last_of("\\/:");
  // With no delimiter the directory is empty, and the result ends in two backslashes.
  std::string Directory(LastDelimiter == std::string_view::npos
                            ? std::string_view()
                            : HostExecutablePath.substr(0, LastDelimiter + 1));
  std::replace(Directory.begin(), Directory.end(), '\\', '|');
  return "\\Software\\NorvaneOnline\\" + Directory + "\\";
}

std::string RegistryBaseKey(IPlatform& Platform) {
  return RegistryBaseKey(Platform.HostExecutablePath());
}

}  // namespace murmo

/*
 * Derives a 13-letter computer identity from the first line of a machine-id file, and turns a
 * kernel release text into the platform's version record. The identity keeps only the hex digits
 * of that line, lower-cased, hashes them after a fixed prefix and writes the 64-bit hash as
 * base-26 letters, least significant first. The version parser reads up to three dot-separated
 * decimal numbers and clamps each at UINT32_MAX.
 */
#include "platform/posix/PosixComputerID.h"

#include <sys/utsname.h>

#include <cctype>
#include <fstream>

namespace murmo {

namespace {

constexpr char kNotAvailable[] = "NOTAVAILABLE";
constexpr int kIdentityLetters = 13;

// FNV-1a over a fixed prefix and the id: a stable digest that does not expose the machine id
// itself.
uint64_t Digest(std::string_view Id) {
  uint64_t Hash = 14695981039346656037ull;
  auto Mix = [&Hash](std::string_view Text) {
    for (unsigned char C : Text) {
      Hash ^= C;
      Hash *= 1099511628211ull;
    }
  };
  Mix("murmo computer identity:");
  Mix(Id);
  return Hash;
}

}  // namespace

std::string PosixComputerIdentity(const std::string& MachineIdPath) {
  std::ifstream File(MachineIdPath);
  std::string Line;
  // A missing file, or one with no line to read, gives the fixed text instead of an empty
  // identity.
  if (!File || !std::getline(File, Line)) return kNotAvailable;
  std::string Id;
  // Dashes, spaces and other non-hex characters are dropped and letters lower-cased, so "AB-12"
  // and "ab12" give the same identity.
  for (unsigned char C : Line)
    if (std::isxdigit(C)) Id += static_cast<char>(std::tolower(C));
  if (Id.empty()) return kNotAvailable;

  uint64_t Hash = Digest(Id);
  std::string Identity;
  for (int Letter = 0; Letter < kIdentityLetters; ++Letter, Hash /= 26)
    Identity += static_cast<char>('A' + Hash % 26);
  return Identity;
}

TOSVersionInfo PosixVersionFromRelease(std::string_view Release) {
  TOSVersionInfo Version;
  Version.PlatformId = PosixPlatformId;
  uint32_t* Numbers[] = {&Version.MajorVersion, &Version.MinorVersion, &Version.BuildNumber};
  size_t At = 0;
  for (uint32_t* Number : Numbers) {
    // Parsing stops at the first position that is not a digit; numbers not reached keep the value
    // TOSVersionInfo gives them.
    if (At >= Release.size() || !std::isdigit(static_cast<unsigned char>(Release[At]))) break;
    uint64_t Value = 0;
    while (At < Release.size() && std::isdigit(static_cast<unsigned char>(Release[At]))) {
      Value = Value * 10 + static_cast<uint64_t>(Release[At++] - '0');
      if (Value > UINT32_MAX) Value = UINT32_MAX;
    }
    *Number = static_cast<uint32_t>(Value);
    // Only a dot leads on to the next number: "6.1.0-13" gives 6, 1, 0, while "5-rc1" gives 5
    // alone.
    if (At >= Release.size() || Release[At] != '.') break;
    ++At;
  }
  return Version;
}

TOSVersionInfo PosixOSVersion() {
  utsname Name{};
  // When uname fails, the record carries only the platform id.
  if (uname(&Name) != 0) return PosixVersionFromRelease({});
  return PosixVersionFromRelease(Name.release);
}

}  // namespace murmo

/*
 * Builds the computer identity the local user sends at login and the system text that carries it.
 * GetComputerID picks the registry key from the platform id, stores a timestamp from
 * FormatSystemIDTime when the value reads back empty, and passes the stored digits through
 * DigitsToLetters. BuildSystemText then puts the OS version in front of an identity.
 */
#include "users/VOQComputerID.h"

namespace murmo {

namespace {

constexpr char kSystemIDValue[] = "systemID";
constexpr char kDigitLetters[] = "XYZABCDEFG";

// Two or three decimal digits of a clock field; values outside the width keep only their low digits
// so the text always has 13 characters.
void AppendDigits(std::string& Out, int Value, int Width) {
  // Negative fields become 0 and wider ones keep only their low digits: Millisecond 1234 at width
  // 3 gives "234", Month 7 at width 2 gives "07".
  int Rest = Value < 0 ? 0 : Value;
  char Digits[3];
  for (int At = Width - 1; At >= 0; --At, Rest /= 10)
    Digits[At] = static_cast<char>('0' + Rest % 10);
  Out.append(Digits, static_cast<size_t>(Width));
}

}  // namespace

std::string DigitsToLetters(std::string_view Text) {
  std::string Out(Text);
  // C - '0' is the digit's value, so '3' picks index 3 of the letter table; every other character
  // is copied unchanged.
  for (char& C : Out)
    if (C >= '0' && C <= '9') C = kDigitLetters[C - '0'];
  return Out;
}

std::string FormatSystemIDTime(const TLocalTime& Time) {
  std::string Out;
  Out.reserve(13);
  AppendDigits(Out, Time.Month, 2);
  AppendDigits(Out, Time.Day, 2);
  AppendDigits(Out, Time.Hour, 2);
  AppendDigits(Out, Time.Minute, 2);
  AppendDigits(Out, Time.Second, 2);
  AppendDigits(Out, Time.Millisecond, 3);
  return Out;
}

std::string GetComputerID(IRegistry* Registry, uint32_t PlatformId, const TLocalTime& Now) {
  std::string Key;
  if (PlatformId == 1)
    Key = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\systemCode";
  else if (PlatformId == 2)
    Key = "\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\systemCode";
  else
    return {};

  const std::string NotAvailable(ComputerIDNotAvailable);
  if (Registry == nullptr || !Registry->OpenKey(TRegistryRoot::LocalMachine, Key, true))
    return NotAvailable;
  std::string Value;
  bool Ok = Registry->ReadString(kSystemIDValue, Value);
  // Only a successful read of empty text triggers the write; the value is then read again so the
  // caller gets what the registry now holds.
  if (Ok && Value.empty())
    Ok = Registry->WriteString(kSystemIDValue, FormatSystemIDTime(Now)) &&
         Registry->ReadString(kSystemIDValue, Value);
  // Reached on every path after a successful OpenKey, so the key is closed whether the read and
  // write succeeded or not.
  Registry->CloseKey();
  return Ok ? DigitsToLetters(Value) : NotAvailable;
}

std::string BuildSystemText(const TOSVersionInfo& Version, std::string_view Identity) {
  std::string Out = "(";
  Out += std::to_string(Version.PlatformId);
  Out += '.';
  Out += std::to_string(Version.MajorVersion);
  Out += '.';
  Out += std::to_string(Version.MinorVersion);
  Out += '.';
  Out += std::to_string(Version.BuildNumber);
  Out += ')';
  Out += Identity;
  return Out;
}

}  // namespace murmo

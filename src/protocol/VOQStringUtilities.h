// Text operations shared by the protocol and presentation code. Texts are 8-bit, handled byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murmo {

using TSplitArray = std::vector<std::string>;

// Cuts Text at every Separator: empty inner and leading fields remain, a separator at the very end adds
// no field, an empty Text gives no field.
TSplitArray Split(std::string_view Text, char Separator);

// The characters an e-mail address may hold around its "@": - . 0-9 A-Z a-z _
bool EmailCharacters(char C);

// The e-mail address found in Word, or empty text.
std::string ExtractEmailAddress(std::string_view Word);

// True when Word begins, ignoring letter case, with "WWW.", "HTTP://", "HTTPCOLONCHAR//", "HTTPS://" or
// "HTTPSCOLONCHAR//".
bool IsWebAddress(std::string_view Word);

// --- Small helpers of our own, used across the tree ---

// ASCII upper case (a-z only; every other byte unchanged).
std::string UpperCase(std::string_view Text);
char UpperChar(char C);
bool StartsWithIgnoreCase(std::string_view Text, std::string_view Prefix);
bool EqualsIgnoreCase(std::string_view A, std::string_view B);
// Position of the first match of What in Text ignoring ASCII case, or npos.
size_t FindIgnoreCase(std::string_view Text, std::string_view What, size_t From = 0);
// Replaces every occurrence of What (ASCII case ignored) with By, scanning left to right.
std::string ReplaceAllIgnoreCase(std::string_view Text, std::string_view What, std::string_view By);
// Replaces every occurrence of What (exact case) with By.
std::string ReplaceAll(std::string_view Text, std::string_view What, std::string_view By);

// Strict decimal conversion: an optional "+" or "-" followed by one or more digits 0-9, nothing else,
// within the signed 32-bit range. False when the text does not convert (Value is then unchanged).
bool TryStrToInt(std::string_view Text, int32_t& Value);

}  // namespace murmo

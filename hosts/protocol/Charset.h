// Conversion between the control's 8-bit text and the UTF-8 text of the host protocol.
// Windows-1252 maps every byte to exactly one character and back; the five bytes the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value.
#pragma once

#include <string>
#include <string_view>

namespace murmo {

enum class TCharset { Windows1252, Utf8 };

// Every byte becomes the UTF-8 form of its Windows-1252 character.
std::string Windows1252ToUtf8(std::string_view Bytes);
// Every character becomes its Windows-1252 byte; a character the code page cannot hold, and every
// byte of an ill-formed UTF-8 sequence, becomes "?".
std::string Utf8ToWindows1252(std::string_view Utf8);

// Control text to protocol text and back; Utf8 passes the bytes through unchanged.
std::string ControlToProtocol(TCharset Charset, std::string_view Bytes);
std::string ProtocolToControl(TCharset Charset, std::string_view Utf8);

}  // namespace murmo

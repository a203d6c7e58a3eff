/*
 * Converts between Windows-1252 bytes and UTF-8 one character at a time. A byte in 0x80..0x9F
 * takes its character from HighControls, and any other byte is its own code point, which
 * AppendUtf8 encodes. The reverse path decodes with DecodeUtf8, which accepts only well-formed
 * sequences, and maps each character back through ToWindows1252 and the same table.
 * ControlToProtocol and ProtocolToControl copy the bytes unchanged when the charset is UTF-8.
 */
#include "Charset.h"

#include <cstdint>

namespace murmo {

namespace {

// Characters of bytes 0x80..0x9F; the five undefined bytes keep their own value.
constexpr char32_t HighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

// Picks 1 to 4 bytes by range: 0xE9 is below 0x800, so it becomes 0xC3 (0xC0 | 0xE9 >> 6) and then
// 0xA9 (0x80 | 0xE9 & 0x3F).
void AppendUtf8(std::string& Out, char32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (C >> 18));
    Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

char ToWindows1252(char32_t C) {
  // Code points outside these two direct ranges are searched for among the 32 table entries; one
  // that is not found becomes '?'.
  if (C < 0x80 || (C >= 0xA0 && C <= 0xFF)) return static_cast<char>(C);
  for (unsigned I = 0; I < 32; ++I) {
    if (HighControls[I] == C) return static_cast<char>(0x80 + I);
  }
  return '?';
}

// Decodes one well-formed UTF-8 sequence at Text[Pos]; returns its length, or 0 when ill-formed.
size_t DecodeUtf8(std::string_view Text, size_t Pos, char32_t& C) {
  const auto Byte = [&](size_t I) { return static_cast<uint8_t>(Text[I]); };
  const uint8_t Lead = Byte(Pos);
  size_t Length;
  char32_t Min;
  if (Lead < 0x80) {
    C = Lead;
    return 1;
  } else if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2, Min = 0x80, C = Lead & 0x1F;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3, Min = 0x800, C = Lead & 0x0F;
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4, Min = 0x10000, C = Lead & 0x07;
  } else {
    return 0;
  }
  if (Pos + Length > Text.size()) return 0;
  for (size_t I = 1; I < Length; ++I) {
    const uint8_t Next = Byte(Pos + I);
    if ((Next & 0xC0) != 0x80) return 0;
    C = (C << 6) | (Next & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past 0x10FFFF: E0 80 80 assembles to 0, which is
  // below Min 0x800, so the result is 0.
  if (C < Min || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) return 0;
  return Length;
}

}  // namespace

std::string Windows1252ToUtf8(std::string_view Bytes) {
  std::string Out;
  Out.reserve(Bytes.size() + Bytes.size() / 4);
  for (const char Ch : Bytes) {
    const auto B = static_cast<uint8_t>(Ch);
    AppendUtf8(Out, (B >= 0x80 && B < 0xA0) ? HighControls[B - 0x80] : char32_t{B});
  }
  return Out;
}

std::string Utf8ToWindows1252(std::string_view Utf8) {
  std::string Out;
  Out.reserve(Utf8.size());
  size_t Pos = 0;
  while (Pos < Utf8.size()) {
    char32_t C = 0;
    const size_t Length = DecodeUtf8(Utf8, Pos, C);
    // A bad sequence gives one '?' and advances one byte: for C3 28 the second byte fails, so the
    // output is '?' and then '('.
    if (Length == 0) {
      Out += '?';
      ++Pos;
    } else {
      Out += ToWindows1252(C);
      Pos += Length;
    }
  }
  return Out;
}

std::string ControlToProtocol(TCharset Charset, std::string_view Bytes) {
  return Charset == TCharset::Utf8 ? std::string(Bytes) : Windows1252ToUtf8(Bytes);
}

std::string ProtocolToControl(TCharset Charset, std::string_view Utf8) {
  return Charset == TCharset::Utf8 ? std::string(Utf8) : Utf8ToWindows1252(Utf8);
}

}  // namespace murmo

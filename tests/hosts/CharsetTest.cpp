/*
 * Checks the conversion between Windows-1252 bytes and UTF-8, and the per-charset wrappers
 * `ControlToProtocol` and `ProtocolToControl`. All 256 bytes must round-trip, and a table pins
 * specific code points, including the five bytes the code page leaves undefined. UTF-8 that the
 * code page cannot hold, or that is ill-formed, becomes '?'. In Utf8 mode the wrappers leave bytes
 * untouched.
 */
#include "Charset.h"

#include <gtest/gtest.h>

#include <string>

namespace murmo {
namespace {

// Converting all 256 bytes and back must return the same string, so no two bytes may share a UTF-8
// form.
TEST(Charset, EveryByteMapsToOneCharacterAndBack) {
  std::string All;
  for (int B = 0; B < 256; ++B) All += static_cast<char>(B);
  const std::string Utf8 = Windows1252ToUtf8(All);
  EXPECT_EQ(Utf8ToWindows1252(Utf8), All);
  // Each byte on its own also comes back alone.
  for (int B = 0; B < 256; ++B) {
    const std::string One(1, static_cast<char>(B));
    EXPECT_EQ(Utf8ToWindows1252(Windows1252ToUtf8(One)), One) << B;
  }
}

TEST(Charset, Windows1252Characters) {
  const struct {
    std::string Byte;
    std::string Utf8;
  } Rows[] = {
      {"A", "A"},           {"\x80", "\u20AC"},    // euro sign
      {"\x92", "\u2019"},                          // right single quotation mark
      {"\x9F", "\u0178"},                          // Y with diaeresis
      {"\xE9", "\u00E9"},                          // e acute
      {"\xA0", "\u00A0"},   {"\x81", "\xC2\x81"},  // the five undefined bytes keep their value as
                                                   // C1 controls
      {"\x8D", "\xC2\x8D"}, {"\x8F", "\xC2\x8F"}, {"\x90", "\xC2\x90"}, {"\x9D", "\xC2\x9D"},
  };
  // Each row is checked in both directions, so every pair is a true inverse and not merely a
  // one-way mapping.
  for (const auto& Row : Rows) {
    EXPECT_EQ(Windows1252ToUtf8(Row.Byte), Row.Utf8);
    EXPECT_EQ(Utf8ToWindows1252(Row.Utf8), Row.Byte);
  }
}

// The number of '?' follows the ill-formed bytes. A valid four-byte emoji gives one '?', while a
// surrogate's three bytes give three and a truncated two-byte tail gives two. U+0080 gives '?'
// because byte 0x80 already stands for the euro sign.
TEST(Charset, WhatTheCodePageCannotHoldBecomesAQuestionMark) {
  const struct {
    const char* Name;
    std::string Utf8;
    std::string Bytes;
  } Rows[] = {
      {"CJK", "a\u4E2Db", "a?b"},
      {"emoji", "\U0001F600", "?"},
      {"C1 control of a defined byte", "\u0080", "?"},  // byte 0x80 is the euro sign
      {"lone continuation byte", "a\x80z", "a?z"},
      {"truncated sequence", "a\xE2\x82", "a??"},
      {"overlong slash", "\xC0\xAF", "??"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
  };
  for (const auto& Row : Rows) {
    EXPECT_EQ(Utf8ToWindows1252(Row.Utf8), Row.Bytes) << Row.Name;
  }
}

// Utf8 mode passes even the lone 0xFF unchanged both ways, while Windows1252 mode turns 0xE9 into
// U+00E9 and back.
TEST(Charset, Utf8ModePassesBytesThrough) {
  const std::string Bytes = "caf\xC3\xA9 \xFF";
  EXPECT_EQ(ControlToProtocol(TCharset::Utf8, Bytes), Bytes);
  EXPECT_EQ(ProtocolToControl(TCharset::Utf8, Bytes), Bytes);
  EXPECT_EQ(ControlToProtocol(TCharset::Windows1252, "\xE9"), "\u00E9");
  EXPECT_EQ(ProtocolToControl(TCharset::Windows1252, "\u00E9"), "\xE9");
}

}  // namespace
}  // namespace murmo

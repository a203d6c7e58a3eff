/*
 * Tests the text helpers the protocol relies on. Split cuts text at one separator character.
 * EmailCharacters and ExtractEmailAddress find an address in a single word, and IsWebAddress
 * checks for web prefixes. TryStrToInt converts strict signed decimals. The case-insensitive
 * compare, find and replace helpers fold only ASCII letters. Each test is table-driven and prints
 * the failing input on a mismatch.
 */
#include "protocol/VOQStringUtilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murmo {
namespace {

struct SplitCase {
  std::string Text;
  char Separator;
  TSplitArray Expected;
};

TEST(SplitTest, CutsAtEverySeparatorKeepingInnerAndLeadingEmptyFields) {
  // A single trailing separator adds no field, but every other separator does. So "a,," gives "a"
  // and "", and "," gives one empty field. Empty text gives no fields at all.
  const std::vector<SplitCase> Cases = {
      {"", ',', {}},
      {"abc", ',', {"abc"}},
      {"a,b", ',', {"a", "b"}},
      {"a,,b", ',', {"a", "", "b"}},
      {"a,", ',', {"a"}},
      {"a,,", ',', {"a", ""}},
      {",a", ',', {"", "a"}},
      {",", ',', {""}},
      {",,", ',', {"", ""}},
      {"x;y;;z", ';', {"x", "y", "", "z"}},
      {"7^a,b^", '^', {"7", "a,b"}},
      {"3-Gold", '-', {"3", "Gold"}},
      {"a b", ' ', {"a", "b"}},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Split(Case.Text, Case.Separator), Case.Expected) << "text: [" << Case.Text << "]";
  }
}

// All 256 byte values are scanned. The accepted ones are collected in byte order, so any extra or
// missing character changes the string.
TEST(EmailCharactersTest, AcceptsExactlyLettersDigitsMinusFullStopUnderscore) {
  std::string Accepted;
  for (int C = 0; C < 256; ++C)
    if (EmailCharacters(static_cast<char>(C))) Accepted += static_cast<char>(C);
  EXPECT_EQ(Accepted, "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz");
}

TEST(ExtractEmailAddressTest, FindsTheAddressOrRejects) {
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"(abc@defg.com)", "abc@defg.com"},
      {"abc@defg.com", "abc@defg.com"},
      {"mail:joe_x@host.co.uk,", "joe_x@host.co.uk"},
      {"<a.b-c@x-y.org>", "a.b-c@x-y.org"},
      {"joe+tag@host.com", "tag@host.com"},
      {"a@bc.de", "a@bc.de"},
      // Rejected.
      {"no-at-sign", ""},
      {"abc@defg", ""},        // four characters after the "@"
      {"a@b.cd", ""},          // four characters after the "@"
      {"@defgh.com", ""},      // starts with the "@"
      {"(@defgh.com)", ""},    // nothing usable before the "@"
      {"abc@defg.comx", ""},   // ends in a full stop and four letters
      {"abc@defghijk", ""},    // no full stop near the end
      {"x@", ""},
      {"x@y", ""},
      {"joe@@host.com", ""},  // the first "@" is followed by another
  };
  for (const auto& [Word, Expected] : Cases) {
    EXPECT_EQ(ExtractEmailAddress(Word), Expected) << "word: [" << Word << "]";
  }
}

TEST(IsWebAddressTest, RecognisesTheWebPrefixesIgnoringCase) {
  const std::vector<std::pair<std::string, bool>> Cases = {
      {"www.example.com", true},
      {"WwW.", true},
      {"http://x", true},
      {"HTTP://", true},
      {"HTTPCOLONCHAR//example.com", true},
      {"httpcolonchar//x", true},
      {"https://x", true},
      {"HTTPS://", true},
      {"HttpsColonChar//x", true},
      {"", false},
      {"www", false},
      {"WWW", false},
      {"ftp://x", false},
      {"mailto:x", false},
      {"xwww.a", false},
      {"http:/x", false},
      {"httpscolonchar/x", false},
  };
  for (const auto& [Word, Expected] : Cases) {
    EXPECT_EQ(IsWebAddress(Word), Expected) << "word: [" << Word << "]";
  }
}

TEST(TryStrToIntTest, ConvertsStrictDecimalWithinTheSigned32BitRange) {
  // A plus sign and leading zeros are accepted, and both ends of the signed 32-bit range convert.
  // The minimum is written as -2147483647 - 1 because 2147483648 does not fit in an int literal
  // before negation.
  const std::vector<std::pair<std::string, int32_t>> Good = {
      {"0", 0}, {"7", 7}, {"+7", 7}, {"-5", -5}, {"007", 7},
      {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"99999999", 99999999},
  };
  for (const auto& [Text, Expected] : Good) {
    int32_t Value = 42;
    EXPECT_TRUE(TryStrToInt(Text, Value)) << Text;
    EXPECT_EQ(Value, Expected) << Text;
  }
  // Rejected inputs include surrounding spaces, hex forms, exponents, doubled signs, overflow past
  // either limit, and a non-ASCII byte. Value starts at 42, so the check below shows that a
  // failure leaves the output untouched.
  const std::vector<std::string> Bad = {"",    "+",   "-",          "2147483648", "-2147483649",
                                        " 5",  "5 ", "1e3",        "$1F",        "0x10",
                                        "--1", "+-1", "99999999999999999999", "1,2", "\xB9"};
  for (const auto& Text : Bad) {
    int32_t Value = 42;
    EXPECT_FALSE(TryStrToInt(Text, Value)) << Text;
    EXPECT_EQ(Value, 42) << "unchanged after failing on " << Text;
  }
}

TEST(CaseHelpersTest, ChangeOnlyAsciiLetters) {
  // Bytes above 127 pass through unchanged, and EqualsIgnoreCase treats them as different even
  // when they look like case pairs.
  EXPECT_EQ(UpperCase("abcXYZ09 \xE4\xFF-z"), "ABCXYZ09 \xE4\xFF-Z");
  EXPECT_TRUE(EqualsIgnoreCase("Hello", "hELLO"));
  EXPECT_FALSE(EqualsIgnoreCase("Hello", "Hell"));
  EXPECT_FALSE(EqualsIgnoreCase("\xE4", "\xC4"));
  EXPECT_TRUE(StartsWithIgnoreCase("WwW.x", "www."));
  EXPECT_FALSE(StartsWithIgnoreCase("ww", "www"));
}

TEST(FindAndReplaceTest, ScanLeftToRight) {
  // The third argument is the starting position: from 3, "c" is found at 5. A start past the end
  // gives npos instead of failing.
  EXPECT_EQ(FindIgnoreCase("abcABC", "c", 3), 5u);
  EXPECT_EQ(FindIgnoreCase("abcABC", "BCa"), 1u);
  EXPECT_EQ(FindIgnoreCase("abc", "abcd"), std::string_view::npos);
  EXPECT_EQ(FindIgnoreCase("abc", "a", 4), std::string_view::npos);

  EXPECT_EQ(ReplaceAllIgnoreCase("http://a:b", ":", "COLONCHAR"), "httpCOLONCHAR//aCOLONCHARb");
  EXPECT_EQ(ReplaceAllIgnoreCase("Hello hELLo", "hello", "x"), "x x");
  // Matching runs left to right without overlap. "aaa" matches "AA" at 0 and leaves the last "a",
  // giving "ba". An empty pattern returns the input unchanged.
  EXPECT_EQ(ReplaceAllIgnoreCase("aaa", "AA", "b"), "ba");
  EXPECT_EQ(ReplaceAllIgnoreCase("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAllIgnoreCase("x", "x", "xx"), "xx");  // the replacement is not scanned again
  // ReplaceAll is case-sensitive, so the capital A is kept.
  EXPECT_EQ(ReplaceAll("Aa:a", "a", "x"), "Ax:x");
  EXPECT_EQ(ReplaceAll("", "a", "x"), "");
}

}  // namespace
}  // namespace murmo

/*
 * Tests the cipher behind the wire form. VOQEncrypt draws a three-byte salt and mixes it with the
 * key into a working key by XOR. It then XORs the text with that working key, repeated as often as
 * needed, and writes salt plus ciphertext as upper-case hex. VOQDecrypt decodes the hex, takes the
 * first three bytes as the salt and reverses the XOR. The hex helpers share a 512-character table
 * built by BuildHexTable. Decoding counts each digit's place in the upper-case alphabet and treats
 * any other character as zero.
 */
#include "protocol/voqencryption.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testkit/FailureText.h"

namespace murmo {
namespace {

using test::FailureText;
using test::NoFailure;

// Builds a string from explicit byte values, so zero bytes and bytes above 127 can be written
// directly.
std::string Bytes(std::initializer_list<int> Values) {
  std::string Result;
  for (const int V : Values) Result += static_cast<char>(V);
  return Result;
}

std::string EveryByteValue() {
  std::string Result;
  for (int V = 0; V < 256; ++V) Result += static_cast<char>(V);
  return Result;
}

// Building a second time keeps the same table pointer. Byte n sits at offset 2n, so 0x9F is at 318
// and 0xFF at 510.
TEST(HexTableTest, HoldsTheUpperCasePairsOfEveryByteAndIsBuiltOnce) {
  BuildHexTable();
  const char* Table = HexTable();
  BuildHexTable();
  EXPECT_EQ(HexTable(), Table);
  const std::string Text(Table, 512);
  EXPECT_EQ(Text.substr(0, 6), "000102");
  EXPECT_EQ(Text.substr(2 * 0x0A, 2), "0A");
  EXPECT_EQ(Text.substr(2 * 0x9F, 2), "9F");
  EXPECT_EQ(Text.substr(510, 2), "FF");
}

TEST(EncodeToHexTest, WritesTwoUpperCaseDigitsPerByte) {
  EXPECT_EQ(EncodeToHex(""), "");
  EXPECT_EQ(EncodeToHex(Bytes({0x00, 0x01, 0x7F, 0x80, 0xAB, 0xFF})), "00017F80ABFF");
  EXPECT_EQ(EncodeToHex("CH5,"), "4348352C");
  // Encoding the 256 byte values in order reproduces the table exactly.
  EXPECT_EQ(EncodeToHex(EveryByteValue()), std::string(HexTable(), 512));
}

TEST(HexPairToCharTest, CountsPositionsInTheUpperCaseAlphabet) {
  // A digit's value is its place in "123456789ABCDEF", counting from one. Any other character,
  // including lower case, spaces and high bytes, counts as zero. So "a1" is 1, "9f" is 144, and
  // "1Z" is 16.
  const std::vector<std::pair<std::string, int>> Cases = {
      {"0A", 10}, {"FF", 255}, {"00", 0},   {"a1", 1},   {"G7", 7},  {"F0", 240},
      {"9f", 144}, {"  ", 0},  {"ff", 0},   {"\xFF" "1", 1}, {"1Z", 16}, {"-A", 10},
  };
  for (const auto& [Pair, Expected] : Cases) {
    EXPECT_EQ(HexPairToChar(Pair[0], Pair[1]), Expected) << "pair: [" << Pair << "]";
  }
}

// The decoding lookup agrees with the plain definition for every pair of byte values.
TEST(HexPairToCharTest, MatchesTheAlphabetScanForAllPairs) {
  // This is the plain definition the lookup is checked against; '0' and anything not in the string
  // give 0.
  const std::string Alphabet = "123456789ABCDEF";
  auto Position = [&](char C) {
    const size_t At = Alphabet.find(C);
    return At == std::string::npos ? 0 : static_cast<int>(At) + 1;
  };
  int Mismatches = 0;
  for (int High = 0; High < 256; ++High) {
    for (int Low = 0; Low < 256; ++Low) {
      const char H = static_cast<char>(High), L = static_cast<char>(Low);
      const int Expected = 16 * Position(H) + Position(L);
      if (HexPairToChar(H, L) != Expected) ++Mismatches;
      // DecodeFromHex is checked on the same 65536 pairs, so it agrees with HexPairToChar.
      if (static_cast<unsigned char>(DecodeFromHex(std::string{H, L})[0]) != Expected) ++Mismatches;
    }
  }
  EXPECT_EQ(Mismatches, 0);
}

TEST(DecodeFromHexTest, DecodesPairsAndRejectsOddOrEmptyText) {
  EXPECT_EQ(DecodeFromHex("00017F80ABFF"), Bytes({0x00, 0x01, 0x7F, 0x80, 0xAB, 0xFF}));
  // "0a" decodes to 0 because lower-case 'a' counts as zero, while "0A" decodes to 10.
  EXPECT_EQ(DecodeFromHex("0a0A"), Bytes({0x00, 0x0A}));  // lower case does not decode to its value
  EXPECT_EQ(DecodeFromHex(EncodeToHex(EveryByteValue())), EveryByteValue());
  EXPECT_EQ(FailureText([] { DecodeFromHex("ABC"); }), "non even length string passed to DecodeFromHex");
  EXPECT_EQ(FailureText([] { DecodeFromHex(""); }), "Empty string passed to DecodeFromHex");
}

TEST(XorCycleTest, RepeatsTheKeyOverTheText) {
  // The key 1,2 repeats as 1,2,1,2,1, giving 1^1=0, 2^2=0, 3^1=2, 4^2=6 and 5^1=4. A key longer
  // than the text only uses its first bytes, and empty text gives empty output.
  EXPECT_EQ(XorCycle(Bytes({1, 2, 3, 4, 5}), Bytes({1, 2})), Bytes({0, 0, 2, 6, 4}));
  EXPECT_EQ(XorCycle("ab", "abcdef"), Bytes({0, 0}));
  EXPECT_EQ(XorCycle("", "k"), "");
}

TEST(MixKeyWithSaltTest, GivesTheWorkingKey) {
  const std::string Salt = Bytes({1, 2, 3});
  struct Case {
    std::string Salt, Key, Expected;
  };
  // If either the salt or the key is empty, the working key is "AAA". Otherwise it is as long as
  // the longer of the key and three bytes, and position i is key[i mod key length] XOR salt[i mod
  // 3]. For example, "AB" gives A^1, B^2, A^3.
  const std::vector<Case> Cases = {
      {"", "key", "AAA"},
      {Salt, "", "AAA"},
      {"", "", "AAA"},
      {Salt, "A", Bytes({'A' ^ 1, 'A' ^ 2, 'A' ^ 3})},         // short key: salt XOR key, 3 bytes
      {Salt, "AB", Bytes({'A' ^ 1, 'B' ^ 2, 'A' ^ 3})},
      {Salt, "ABC", Bytes({'A' ^ 1, 'B' ^ 2, 'C' ^ 3})},
      {Salt, "ABCDE", Bytes({'A' ^ 1, 'B' ^ 2, 'C' ^ 3, 'D' ^ 1, 'E' ^ 2})},  // key XOR salt, key length
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(MixKeyWithSalt(Case.Salt, Case.Key), Case.Expected) << "key: [" << Case.Key << "]";
  }
}

// Wire texts worked out by hand: salt 01 02 03, then the ciphertext.
TEST(VOQDecryptTest, DeciphersKnownWireTexts) {
  // Key "AB": working key 40 40 42.
  EXPECT_EQ(VOQDecrypt("010203010103", "AB"), "AAA");
  // Key "10.0.0.1": working key starts 30 32 2D.
  EXPECT_EQ(VOQDecrypt("010203737A01", "10.0.0.1"), "CH,");
  // Empty key: working key "AAA" whatever the salt.
  EXPECT_EQ(VOQDecrypt("000000414141", ""), Bytes({0, 0, 0}));
  // The empty key gives the working key 41 41 41, and 40 43 42 XORed with it is 01 02 03.
  EXPECT_EQ(VOQDecrypt("FEFE01404342", ""), Bytes({1, 2, 3}));
  // Six hex digits hold only a salt, so the text is empty.
  EXPECT_EQ(VOQDecrypt("ABCDEF", "key"), "");
}

TEST(VOQDecryptTest, RejectsShortAndOddTexts) {
  // Texts under six hex digits fail the length check before any hex decoding. Seven digits pass it
  // but fail as an odd length.
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"", "Invalid String length passed to VOQDecrypt"},
      {"ABCD", "Invalid String length passed to VOQDecrypt"},
      {"ABCDE", "Invalid String length passed to VOQDecrypt"},
      {"ABCDEFA", "non even length string passed to DecodeFromHex"},
      {"ABCDEF", NoFailure},
  };
  for (const auto& [Text, Expected] : Cases) {
    EXPECT_EQ(FailureText([&] { VOQDecrypt(Text, "10.0.0.1"); }), Expected) << Text;
  }
}

TEST(VOQEncryptTest, WritesSaltThenCiphertextAsUpperCaseHex) {
  const std::string Text = "CH5,12,34,Ann,hello, all";
  const std::string Wire = VOQEncrypt(Text, "10.0.0.1");
  // Six hex digits of salt plus two per text byte, all upper-case hex.
  ASSERT_EQ(Wire.size(), 2 * Text.size() + 6);
  EXPECT_EQ(Wire.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(VOQEncrypt("", "10.0.0.1").size(), 6u);
  EXPECT_EQ(VOQEncrypt("", "").size(), 6u);

  std::string Appended = "prefix";
  // The wire text goes after existing content, and the prefix is left as it was.
  VOQEncryptAppend(Appended, Text, "10.0.0.1");
  ASSERT_EQ(Appended.substr(0, 6), "prefix");
  EXPECT_EQ(VOQDecrypt(Appended.substr(6), "10.0.0.1"), Text);
}

// The wire text is exactly the salt's hex followed by the hex of the text XORed with the salted key,
// for every text length around the 16-byte blocks of the fast path and every key length.
TEST(VOQEncryptTest, EqualsTheHexOfSaltAndXorCycleForEveryLengthAndKey) {
  // A fixed seed makes any failure reproducible. Key lengths around 16 and text lengths from 0 to
  // 70 cross the 16-byte block edges.
  std::mt19937 Random(7);
  for (size_t KeyLength : {0, 1, 2, 3, 7, 9, 13, 15, 16, 17, 31, 64, 65, 100}) {
    std::string Key(KeyLength, '\0');
    for (char& C : Key) C = static_cast<char>(Random());
    for (size_t Length = 0; Length <= 70; ++Length) {
      std::string Text(Length, '\0');
      for (char& C : Text) C = static_cast<char>(Random());
      const std::string Wire = VOQEncrypt(Text, Key);
      // The salt is read back from the wire, so the expected text can be rebuilt from the same
      // salt.
      const std::string Salt = DecodeFromHex(Wire.substr(0, 6));
      const std::string Expected = EncodeToHex(Salt + XorCycle(Text, MixKeyWithSalt(Salt, Key)));
      ASSERT_EQ(Wire, Expected) << "text length " << Length << ", key length " << KeyLength;
    }
  }
}

// Every salt byte lies in 0..254, and the salts are fresh: they spread over that range and repeat rarely.
TEST(VOQEncryptTest, DrawsAFreshSaltOfBytesBelow255) {
  // 3000 draws of three bytes each. The upper bound shows 255 is never drawn, the near-extreme
  // bounds show the bytes spread across the range, and at most five salts may repeat.
  std::set<std::string> Salts;
  int Lowest = 255, Highest = -1;
  constexpr int Draws = 3000;
  for (int I = 0; I < Draws; ++I) {
    const std::string Salt = DecodeFromHex(VOQEncrypt("same text", "key").substr(0, 6));
    Salts.insert(Salt);
    for (const char C : Salt) {
      Lowest = std::min(Lowest, static_cast<int>(static_cast<unsigned char>(C)));
      Highest = std::max(Highest, static_cast<int>(static_cast<unsigned char>(C)));
    }
  }
  EXPECT_LE(Highest, 254);
  EXPECT_GE(Highest, 250);
  EXPECT_LE(Lowest, 4);
  EXPECT_GE(Salts.size(), static_cast<size_t>(Draws - 5));
}

TEST(VOQCipherTest, DecryptReversesEncryptForEveryKeyLength) {
  std::mt19937 Random(20261212);
  std::vector<std::string> Texts = {"", "a", EveryByteValue(), "CH5,t0,7,"};
  for (int I = 0; I < 40; ++I) {
    // The texts run up to 299 bytes of random values. LongKey is five bytes longer than its text,
    // so the working key is never fully used.
    std::string Text(Random() % 300, '\0');
    for (char& C : Text) C = static_cast<char>(Random() % 256);
    Texts.push_back(Text);
  }
  for (const auto& Text : Texts) {
    std::vector<std::string> Keys = {"", "k", "10", "1.2", "1.2.3.4", "255.255.255.255"};
    std::string LongKey(Text.size() + 5, '\0');
    for (char& C : LongKey) C = static_cast<char>(Random() % 256);
    Keys.push_back(LongKey);
    for (const auto& Key : Keys) {
      const std::string Wire = VOQEncrypt(Text, Key);
      ASSERT_EQ(Wire.size(), 2 * Text.size() + 6);
      ASSERT_EQ(VOQDecrypt(Wire, Key), Text) << "text length " << Text.size() << ", key length " << Key.size();
    }
  }
}

TEST(VOQCipherTest, WrongKeyOrLowerCaseWireGivesOtherBytes) {
  const std::string Text = "CH5,12,34,Ann,hello";
  const std::string Wire = VOQEncrypt(Text, "10.0.0.1");
  EXPECT_NE(VOQDecrypt(Wire, "10.0.0.2"), Text);
  std::string Lower = Wire;
  // Lower-casing changes the hex letters' values, because lower case decodes as zero, so the
  // result no longer matches the text.
  for (char& C : Lower) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  ASSERT_NE(Lower, Wire);
  EXPECT_NE(VOQDecrypt(Lower, "10.0.0.1"), Text);
}

}  // namespace
}  // namespace murmo

// The wire cipher: a three-byte random salt mixed into the key, XOR, and upper-case hexadecimal text.
// Wire text of an n-byte plain text is 2n + 6 hex digits: salt first, then the ciphertext.
#pragma once

#include <string>
#include <string_view>

namespace murmo {

// Builds HexTable (the 512 characters "00" "01" ... "FF"); part of program start-up. Idempotent; the
// operations below also build it on first use, so tests need not call it.
void BuildHexTable();
// The table: the pair for byte value v sits at [2v] and [2v + 1].
const char* HexTable();

// Two upper-case hex digits per byte, high digit first.
std::string EncodeToHex(std::string_view Text);
// Appends EncodeToHex(Text) to Out.
void EncodeToHexAppend(std::string& Out, std::string_view Text);
// One byte per digit pair. Raises on an odd length ("non even length string passed to DecodeFromHex")
// and on an empty text.
std::string DecodeFromHex(std::string_view Text);
// 16 x position(first) + position(second) in "123456789ABCDEF" (1-based, absent counts 0).
unsigned char HexPairToChar(char High, char Low);
// Each byte of Text XORed with Key repeated cyclically. REQUIRES: Key is not empty.
std::string XorCycle(std::string_view Text, std::string_view Key);
// The working key for a salt and a key ("AAA" when either is empty).
std::string MixKeyWithSalt(std::string_view Salt, std::string_view Key);
// Enciphers with a fresh salt of three bytes 0..254.
std::string VOQEncrypt(std::string_view Text, std::string_view Key);
// Deciphers wire text; raises on texts that are too short or not even-length hex.
std::string VOQDecrypt(std::string_view Text, std::string_view Key);

// Appends VOQEncrypt(Text, Key) to Out without temporaries (the hot path of the server and the client).
void VOQEncryptAppend(std::string& Out, std::string_view Text, std::string_view Key);

}  // namespace murmo

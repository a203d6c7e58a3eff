#include "protocol/voqencryption.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/VOQAssert.h"

namespace murmo {

namespace {

constexpr std::string_view HexAlphabet = "123456789ABCDEF";

// Value of one digit as HexPairToChar counts it: its 1-based position in HexAlphabet, 0 for any other
// byte (so "0", lower-case letters and everything else count 0).
constexpr std::array<uint8_t, 256> DigitValues = [] {
  std::array<uint8_t, 256> Values{};
  for (size_t I = 0; I < HexAlphabet.size(); ++I)
    Values[static_cast<unsigned char>(HexAlphabet[I])] = static_cast<uint8_t>(I + 1);
  return Values;
}();

inline unsigned char DecodePair(const char* Pair) {
  return static_cast<unsigned char>(16 * DigitValues[static_cast<unsigned char>(Pair[0])] +
                                    DigitValues[static_cast<unsigned char>(Pair[1])]);
}

// Salt source: a splitmix64 generator per thread. The process draws one seed from the operating
// system's entropy source; each thread's stream starts from that seed and its own thread number.
uint64_t SplitMix(uint64_t& State) {
  uint64_t Z = (State += 0x9E3779B97F4A7C15ULL);
  Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
  return Z ^ (Z >> 31);
}

uint64_t ProcessSeed() {
  static const uint64_t Seed = [] {
    std::random_device Entropy;
    return (static_cast<uint64_t>(Entropy()) << 32) ^ Entropy();
  }();
  return Seed;
}

uint64_t ThreadSeed() {
  static std::atomic<uint64_t> NextThread{0};
  uint64_t Mix = ProcessSeed() ^ (NextThread.fetch_add(1) * 0xD1B54A32D192ED03ULL);
  return SplitMix(Mix);
}

// Three salt bytes, each 0..254, from one 64-bit draw (three 21-bit slices scaled to 0..254).
void DrawSalt(unsigned char (&Salt)[3]) {
  thread_local uint64_t State = ThreadSeed();
  const uint64_t Bits = SplitMix(State);
  for (int I = 0; I < 3; ++I) {
    const uint64_t Slice = (Bits >> (21 * I)) & 0x1FFFFF;
    Salt[I] = static_cast<unsigned char>((Slice * 255) >> 21);
  }
}

// Writes Text XORed with WorkingKey (cycled) as hex digits to Dst (2 per byte). This is the hot path
// of every sent frame (the server runs it once per recipient), so where SSE2 is available it does 16
// bytes at a time: the key is laid out repeated so that the 16 key bytes for any key position are one
// load, and the digits come from compare-and-add instead of the table. The result is the table's.
inline void AppendXorHex(char* Dst, std::string_view Text, std::string_view WorkingKey,
                         const char* Table) {
  const size_t KeyLength = WorkingKey.size();
  size_t K = 0;
  size_t I = 0;
#if defined(__SSE2__)
  if (Text.size() >= 16 && KeyLength <= 64) {
    alignas(16) unsigned char KeyStream[64 + 16];
    for (size_t J = 0; J < KeyLength + 16; ++J)
      KeyStream[J] = static_cast<unsigned char>(WorkingKey[J % KeyLength]);
    const __m128i LowNibble = _mm_set1_epi8(0x0F);
    const __m128i Nine = _mm_set1_epi8(9);
    const __m128i Zero = _mm_set1_epi8('0');
    const __m128i LetterGap = _mm_set1_epi8('A' - '0' - 10);
    const auto Digits = [&](__m128i Nibbles) {
      const __m128i Letters = _mm_and_si128(_mm_cmpgt_epi8(Nibbles, Nine), LetterGap);
      return _mm_add_epi8(_mm_add_epi8(Nibbles, Zero), Letters);
    };
    for (; I + 16 <= Text.size(); I += 16) {
      const __m128i Plain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Text.data() + I));
      const __m128i KeyBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(KeyStream + K));
      const __m128i V = _mm_xor_si128(Plain, KeyBytes);
      const __m128i High = Digits(_mm_and_si128(_mm_srli_epi16(V, 4), LowNibble));
      const __m128i Low = Digits(_mm_and_si128(V, LowNibble));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst), _mm_unpacklo_epi8(High, Low));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + 16), _mm_unpackhi_epi8(High, Low));
      Dst += 32;
      K = (K + 16) % KeyLength;
    }
  }
#endif
  for (; I < Text.size(); ++I) {
    const unsigned char V = static_cast<unsigned char>(Text[I] ^ WorkingKey[K]);
    if (++K == KeyLength) K = 0;
    std::memcpy(Dst, Table + 2 * V, 2);
    Dst += 2;
  }
}

std::string_view AsText(const unsigned char (&Salt)[3]) {
  return std::string_view(reinterpret_cast<const char*>(Salt), 3);
}

}  // namespace

const char* HexTable() {
  static const std::array<char, 512> Table = [] {
    std::array<char, 512> Pairs{};
    constexpr char Digits[] = "0123456789ABCDEF";
    for (int V = 0; V < 256; ++V) {
      Pairs[2 * V] = Digits[V >> 4];
      Pairs[2 * V + 1] = Digits[V & 15];
    }
    return Pairs;
  }();
  return Table.data();
}

void BuildHexTable() { (void)HexTable(); }

std::string EncodeToHex(std::string_view Text) {
  std::string Result;
  EncodeToHexAppend(Result, Text);
  return Result;
}

void EncodeToHexAppend(std::string& Out, std::string_view Text) {
  const size_t Start = Out.size();
  Out.resize(Start + 2 * Text.size());
  const char* Table = HexTable();
  char* Dst = Out.data() + Start;
  for (const char C : Text) {
    std::memcpy(Dst, Table + 2 * static_cast<unsigned char>(C), 2);
    Dst += 2;
  }
}

std::string DecodeFromHex(std::string_view Text) {
  Assert(Text.size() % 2 == 0, "non even length string passed to DecodeFromHex");
  Assert(!Text.empty(), "Empty string passed to DecodeFromHex");
  std::string Result(Text.size() / 2, '\0');
  for (size_t I = 0; I < Result.size(); ++I) Result[I] = static_cast<char>(DecodePair(&Text[2 * I]));
  return Result;
}

unsigned char HexPairToChar(char High, char Low) {
  const char Pair[2] = {High, Low};
  return DecodePair(Pair);
}

std::string XorCycle(std::string_view Text, std::string_view Key) {
  Assert(!Key.empty(), "Blank key passed to XorCycle");
  std::string Result(Text);
  size_t K = 0;
  for (char& C : Result) {
    C = static_cast<char>(C ^ Key[K]);
    if (++K == Key.size()) K = 0;
  }
  return Result;
}

std::string MixKeyWithSalt(std::string_view Salt, std::string_view Key) {
  if (Salt.empty() || Key.empty()) return "AAA";
  if (Key.size() < Salt.size()) return XorCycle(Salt, Key);
  return XorCycle(Key, Salt);
}

void VOQEncryptAppend(std::string& Out, std::string_view Text, std::string_view Key) {
  unsigned char Salt[3];
  DrawSalt(Salt);
  const std::string WorkingKey = MixKeyWithSalt(AsText(Salt), Key);
  const char* Table = HexTable();

  const size_t Start = Out.size();
  Out.resize(Start + 2 * Text.size() + 6);
  char* Dst = Out.data() + Start;
  for (const unsigned char S : Salt) {
    std::memcpy(Dst, Table + 2 * S, 2);
    Dst += 2;
  }
  AppendXorHex(Dst, Text, WorkingKey, Table);
}

std::string VOQEncrypt(std::string_view Text, std::string_view Key) {
  std::string Result;
  VOQEncryptAppend(Result, Text, Key);
  return Result;
}

std::string VOQDecrypt(std::string_view Text, std::string_view Key) {
  Assert(Text.size() > 5, "Invalid String length passed to VOQDecrypt");
  Assert(Text.size() % 2 == 0, "non even length string passed to DecodeFromHex");
  const size_t ByteCount = Text.size() / 2;
  Assert(Text.size() == 2 * ByteCount, "Decode From hex returned improper length string");

  unsigned char Salt[3];
  for (size_t I = 0; I < 3; ++I) Salt[I] = DecodePair(&Text[2 * I]);
  const std::string WorkingKey = MixKeyWithSalt(AsText(Salt), Key);

  // Decoding and deciphering in one pass; the same result as XorCycle(DecodeFromHex(...)).
  std::string Plain(ByteCount - 3, '\0');
  const char* Src = Text.data() + 6;
  const size_t KeyLength = WorkingKey.size();
  size_t K = 0;
  for (char& C : Plain) {
    C = static_cast<char>(DecodePair(Src) ^ static_cast<unsigned char>(WorkingKey[K]));
    Src += 2;
    if (++K == KeyLength) K = 0;
  }
  Assert(Text.size() == 2 * Plain.size() + 6, "Assertion failure");
  return Plain;
}

}  // namespace murmo

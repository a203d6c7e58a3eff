// Helpers shared by the fuzz targets: a reader that takes typed values and length-prefixed texts
// off the input, and the check that fails a target when a property does not hold (abort, so
// libFuzzer and the corpus replay both stop with the input that broke it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace murmo::fuzz {

// Consumes the input from the front. Once the input is used up every read gives zero or empty text.
class TInput {
 public:
  TInput(const uint8_t* Data, size_t Size) : Rest(reinterpret_cast<const char*>(Data), Size) {}

  bool Empty() const { return Rest.empty(); }
  size_t Left() const { return Rest.size(); }

  uint8_t Byte() {
    if (Rest.empty()) return 0;
    const auto Value = static_cast<uint8_t>(Rest.front());
    Rest.remove_prefix(1);
    return Value;
  }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t Long() { return Word() | (static_cast<uint32_t>(Word()) << 16); }

  // A text of at most Limit bytes, its length taken from the input: one byte below 255, else
  // 255 plus the following two bytes.
  std::string_view Text(size_t Limit = 65535) {
    size_t Length = Byte();
    if (Length == 255) Length += Word();
    return Take(Length < Limit ? Length : Limit);
  }
  // The next Count bytes (fewer when the input runs out).
  std::string_view Take(size_t Count) {
    if (Count > Rest.size()) Count = Rest.size();
    const std::string_view Piece = Rest.substr(0, Count);
    Rest.remove_prefix(Count);
    return Piece;
  }
  std::string_view All() { return Take(Rest.size()); }

 private:
  std::string_view Rest;
};

// A property that must hold for every input.
[[noreturn]] inline void PropertyFailed(const char* What, std::string_view Detail) {
  const std::string Text(Detail);
  std::fprintf(stderr, "property failed: %s\n%s\n", What, Text.c_str());
  std::abort();
}

inline void Check(bool Holds, const char* What, std::string_view Detail = {}) {
  if (!Holds) PropertyFailed(What, Detail);
}

}  // namespace murmo::fuzz

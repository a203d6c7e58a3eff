// The profanity filter against a plain reference: normalise the line (upper case, every byte other
// than A-Z a space, runs of spaces collapsed), cut it into words as Split does, and look word k,
// "word k word k+1" and "word k word k+2" up in the sorted list. The two must agree on every line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "presentation/VOQProfanityFilter.h"

using namespace murmo;

namespace {

bool Listed(const std::string& Key) {
  const auto& List = ProfanityList();
  return std::binary_search(List.begin(), List.end(), std::string_view(Key));
}

bool Reference(std::string_view Line) {
  std::string Normal;
  for (const char C : Line) {
    char U = C;
    if (U >= 'a' && U <= 'z') U = static_cast<char>(U - 'a' + 'A');
    if (U >= 'A' && U <= 'Z')
      Normal += U;
    else if (Normal.empty() || Normal.back() != ' ')
      Normal += ' ';
  }
  std::vector<std::string> Words;
  size_t Start = 0;
  while (Start < Normal.size()) {
    const size_t Space = Normal.find(' ', Start);
    if (Space == std::string::npos) {
      Words.push_back(Normal.substr(Start));
      break;
    }
    Words.push_back(Normal.substr(Start, Space - Start));
    Start = Space + 1;
  }
  for (size_t K = 0; K < Words.size(); ++K) {
    if (Listed(Words[K])) return true;
    if (K + 1 < Words.size() && Listed(Words[K] + " " + Words[K + 1])) return true;
    if (K + 2 < Words.size() && Listed(Words[K] + " " + Words[K + 2])) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool Loaded = (LoadProfanityList(), true);
  (void)Loaded;
  const std::string_view Line(reinterpret_cast<const char*>(Data), Size);
  const bool Found = ContainsProfanity(Line);
  fuzz::Check(
      Found == Reference(Line),
      Found ? "the filter found a word the reference does not" : "the filter missed a listed word",
      Line);
  return 0;
}

#include "presentation/VOQProfanityFilter.h"

#include <algorithm>

#include "protocol/VOQStringUtilities.h"

namespace murmo {

namespace {

std::vector<std::string>& List() {
  static std::vector<std::string> Words;
  return Words;
}

// Longest entry of the list: a longer key cannot be found, so its search is skipped.
size_t& LongestEntry() {
  static size_t Length = 0;
  return Length;
}

bool Listed(std::string_view Key) {
  if (Key.size() > LongestEntry()) return false;
  const std::vector<std::string>& Words = List();
  const auto It = std::lower_bound(Words.begin(), Words.end(), Key,
                                   [](const std::string& Entry, std::string_view K) { return Entry < K; });
  return It != Words.end() && *It == Key;
}

}  // namespace

void LoadProfanityList() {
  std::vector<std::string>& Words = List();
  Words.assign(ProfanityWords.begin(), ProfanityWords.end());
  std::sort(Words.begin(), Words.end());
  LongestEntry() = 0;
  for (const std::string& Word : Words) LongestEntry() = std::max(LongestEntry(), Word.size());
}

void FreeProfanityList() {
  List().clear();
  List().shrink_to_fit();
  LongestEntry() = 0;
}

const std::vector<std::string>& ProfanityList() { return List(); }

bool ContainsProfanity(std::string_view Line) {
  if (Line.empty()) return false;
  bool Found = false;
  try {
    std::string Normal;
    Normal.reserve(Line.size());
    for (const char C : Line) {
      const char U = UpperChar(C);
      if (U >= 'A' && U <= 'Z')
        Normal += U;
      else if (Normal.empty() || Normal.back() != ' ')
        Normal += ' ';
    }

    const TSplitArray Words = Split(Normal, ' ');
    std::string Key;
    Key.reserve(2 * LongestEntry() + 2);
    const auto Joined = [&Key](const std::string& A, const std::string& B) -> const std::string& {
      Key.assign(A);
      Key += ' ';
      Key += B;
      return Key;
    };
    for (size_t K = 0; K < Words.size(); ++K) {
      if (Listed(Words[K])) Found = true;
      if (Listed(K + 1 < Words.size() ? Joined(Words[K], Words[K + 1]) : Words[K])) Found = true;
      if (Listed(K + 2 < Words.size() ? Joined(Words[K], Words[K + 2]) : Words[K])) Found = true;
    }
  } catch (...) {
    // A failure ends the check with what was found so far.
  }
  return Found;
}

}  // namespace murmo

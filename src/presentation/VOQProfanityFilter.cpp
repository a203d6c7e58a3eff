#include "presentation/VOQProfanityFilter.h"

#include <algorithm>
#include <cstdint>

#include "protocol/VOQStringUtilities.h"

namespace murmo {

namespace {

struct TProfanityIndex {
  std::vector<std::string_view> Words;  // sorted; the entries live in ProfanityWords
  // Entries beginning with byte b are Words[First[b]] up to Words[First[b + 1]].
  std::array<uint16_t, 257> First{};
  // A key longer than every entry cannot be found, so its search is skipped.
  size_t Longest = 0;
  // For the first two bytes of a key (space or A-Z each), bit n is set when an entry of length n
  // begins with them: a key whose bit is clear is not searched for.
  std::array<uint32_t, 27 * 27> Lengths{};
};

// 0 for a space, 1 to 26 for A to Z, -1 for any other byte.
int LeadCode(char C) {
  if (C == ' ') return 0;
  if (C >= 'A' && C <= 'Z') return C - 'A' + 1;
  return -1;
}

// The Lengths slot of a text of two or more bytes, or -1 when its lead bytes have none.
int LeadSlot(std::string_view Text) {
  const int First = LeadCode(Text[0]);
  const int Second = LeadCode(Text[1]);
  return First < 0 || Second < 0 ? -1 : First * 27 + Second;
}

TProfanityIndex Instance;

TProfanityIndex& Index() {
  return Instance;
}

bool Listed(std::string_view Key) {
  const TProfanityIndex& Ix = Index();
  if (Key.empty() || Key.size() > Ix.Longest) return false;
  if (Key.size() >= 2 && Key.size() < 32) {
    const int Slot = LeadSlot(Key);
    if (Slot >= 0 && (Ix.Lengths[static_cast<size_t>(Slot)] & (1u << Key.size())) == 0)
      return false;
  }
  const auto Lead = static_cast<unsigned char>(Key[0]);
  const auto Begin = Ix.Words.begin() + Ix.First[Lead];
  const auto End = Ix.Words.begin() + Ix.First[Lead + 1];
  const auto It = std::lower_bound(Begin, End, Key);
  return It != End && *It == Key;
}

}  // namespace

void LoadProfanityList() {
  TProfanityIndex& Ix = Index();
  Ix.Words.assign(ProfanityWords.begin(), ProfanityWords.end());
  std::sort(Ix.Words.begin(), Ix.Words.end());
  Ix.Longest = 0;
  Ix.Lengths.fill(0);
  for (const std::string_view Word : Ix.Words) {
    Ix.Longest = std::max(Ix.Longest, Word.size());
    const int Slot = Word.size() >= 2 ? LeadSlot(Word) : -1;
    if (Slot >= 0 && Word.size() < 32) Ix.Lengths[static_cast<size_t>(Slot)] |= 1u << Word.size();
  }
  size_t Position = 0;
  for (size_t Byte = 0; Byte <= 256; ++Byte) {
    while (Position < Ix.Words.size() && static_cast<unsigned char>(Ix.Words[Position][0]) < Byte)
      ++Position;
    Ix.First[Byte] = static_cast<uint16_t>(Position);
  }
  Ix.First[256] = static_cast<uint16_t>(Ix.Words.size());
}

void FreeProfanityList() {
  Index() = TProfanityIndex();
}

const std::vector<std::string_view>& ProfanityList() {
  return Index().Words;
}

bool ContainsProfanity(std::string_view Line) {
  if (Line.empty()) return false;
  bool Found = false;
  try {
    // Upper case, every byte other than A-Z a space, runs of spaces collapsed.
    std::string Normal(Line.size(), ' ');
    size_t Length = 0;
    for (const char C : Line) {
      const char U = UpperChar(C);
      if (U >= 'A' && U <= 'Z')
        Normal[Length++] = U;
      else if (Length == 0 || Normal[Length - 1] != ' ')
        Normal[Length++] = ' ';
    }
    Normal.resize(Length);

    // The words between single spaces: a leading space gives an empty first word, a trailing space
    // gives no word (the same cut as Split).
    std::vector<std::string_view> Words;
    Words.reserve(Normal.size() / 2 + 1);
    for (std::string_view Rest = Normal; !Rest.empty();) {
      const size_t Space = Rest.find(' ');
      Words.push_back(Rest.substr(0, Space));
      if (Space == std::string_view::npos) break;
      Rest.remove_prefix(Space + 1);
    }

    const size_t Longest = Index().Longest;
    char Joined[64];
    for (size_t K = 0; K < Words.size(); ++K) {
      const std::string_view Word = Words[K];
      if (Listed(Word)) Found = true;
      if (K + 1 < Words.size()) {
        // Word k, its space and word k+1 stand together in Normal.
        if (Listed(std::string_view(Word.data(),
                                    Words[K + 1].data() + Words[K + 1].size() - Word.data())))
          Found = true;
      }
      if (K + 2 < Words.size()) {
        const std::string_view Next = Words[K + 2];
        const size_t Length = Word.size() + 1 + Next.size();
        if (Length <= Longest && Length <= sizeof Joined) {
          std::copy(Word.begin(), Word.end(), Joined);
          Joined[Word.size()] = ' ';
          std::copy(Next.begin(), Next.end(), Joined + Word.size() + 1);
          if (Listed(std::string_view(Joined, Length))) Found = true;
        }
      }
    }
  } catch (...) {
    // A failure ends the check with what was found so far.
  }
  return Found;
}

}  // namespace murmo

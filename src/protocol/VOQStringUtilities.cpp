/*
 * Byte-wise text helpers: splitting at a separator, picking an e-mail address out of a word,
 * recognising web-address prefixes, ASCII case folding, case-insensitive comparison, search and
 * replacement, and strict 32-bit decimal parsing. UpperChar is the one case rule that
 * EqualsIgnoreCase, StartsWithIgnoreCase and FindIgnoreCase build on. Both replace functions share
 * one left-to-right loop and differ only in their search.
 */
#include "protocol/VOQStringUtilities.h"

#include <limits>

namespace murmo {

TSplitArray Split(std::string_view Text, char Separator) {
  TSplitArray Result;
  // Splitting "a,,b," gives "a", "", "b": the loop stops once the text is used up, so the final
  // separator opens no field.
  while (!Text.empty()) {
    const size_t Cut = Text.find(Separator);
    if (Cut == std::string_view::npos) {
      Result.emplace_back(Text);
      break;
    }
    Result.emplace_back(Text.substr(0, Cut));
    Text.remove_prefix(Cut + 1);
  }
  return Result;
}

bool EmailCharacters(char C) {
  return C == '-' || C == '.' || C == '_' || (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') ||
         (C >= 'a' && C <= 'z');
}

std::string ExtractEmailAddress(std::string_view Word) {
  const size_t At = Word.find('@');
  if (At == std::string_view::npos) return {};

  // End scans right from just past the "@" and Start scans left from it, both over EmailCharacters
  // only. With fewer than two bytes after the "@", End stays at At + 1 and the length test below
  // rejects the word.
  size_t End = At + 1;
  if (Word.size() - (At + 1) >= 2) {
    while (End < Word.size() && EmailCharacters(Word[End])) ++End;
  }
  size_t Start = At;
  while (Start > 0 && EmailCharacters(Word[Start - 1])) --Start;

  // The address must have a name before the "@", at least five characters after it, and end in a full
  // stop followed by two or three characters.
  if (Start == At || End - At - 1 < 5) return {};
  const std::string_view Address = Word.substr(Start, End - Start);
  const size_t Length = Address.size();
  if (Length > 6 && Address[Length - 4] != '.' && Address[Length - 3] != '.') return {};
  return std::string(Address);
}

bool IsWebAddress(std::string_view Word) {
  // Every prefix starts with "W" or "H": most words are settled by their first letter.
  if (Word.empty()) return false;
  // Clearing bit 0x20 maps "w" and "h" to upper case; any other byte that lands on "W" or "H" is
  // still checked in full below.
  const char First = static_cast<char>(Word[0] & ~0x20);
  if (First == 'W') return StartsWithIgnoreCase(Word, "WWW.");
  return First == 'H' &&
         (StartsWithIgnoreCase(Word, "HTTP://") || StartsWithIgnoreCase(Word, "HTTPCOLONCHAR//") ||
          StartsWithIgnoreCase(Word, "HTTPS://") || StartsWithIgnoreCase(Word, "HTTPSCOLONCHAR//"));
}

char UpperChar(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C; }

std::string UpperCase(std::string_view Text) {
  std::string Result(Text);
  for (char& C : Result) C = UpperChar(C);
  return Result;
}

bool EqualsIgnoreCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (UpperChar(A[I]) != UpperChar(B[I])) return false;
  return true;
}

bool StartsWithIgnoreCase(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && EqualsIgnoreCase(Text.substr(0, Prefix.size()), Prefix);
}

size_t FindIgnoreCase(std::string_view Text, std::string_view What, size_t From) {
  // This check keeps Last below from wrapping round when What is longer than the rest of Text.
  if (From > Text.size() || What.size() > Text.size() - From) return std::string_view::npos;
  if (What.empty()) return From;
  const char Upper = UpperChar(What[0]);
  // Upper and Lower are the two bytes the first character can match; they are equal for a byte
  // that is not a letter.
  const char Lower = (Upper >= 'A' && Upper <= 'Z') ? static_cast<char>(Upper - 'A' + 'a') : Upper;
  const std::string_view Tail = What.substr(1);
  const size_t Last = Text.size() - What.size();
  if (Upper == Lower) {
    // A first byte without letter case: the candidates are found with the library's byte search.
    for (size_t I = Text.find(Upper, From); I != std::string_view::npos && I <= Last;
         I = Text.find(Upper, I + 1)) {
      if (EqualsIgnoreCase(Text.substr(I + 1, Tail.size()), Tail)) return I;
    }
    return std::string_view::npos;
  }
  for (size_t I = From; I <= Last; ++I) {
    if ((Text[I] == Upper || Text[I] == Lower) &&
        EqualsIgnoreCase(Text.substr(I + 1, Tail.size()), Tail))
      return I;
  }
  return std::string_view::npos;
}

namespace {

template <typename Finder>
std::string ReplaceEvery(std::string_view Text, std::string_view What, std::string_view By, Finder Find) {
  // Finding an empty What again at the same place would loop forever, so the text comes back
  // unchanged.
  if (What.empty()) return std::string(Text);
  std::string Result;
  Result.reserve(Text.size());
  size_t From = 0;
  for (size_t Hit = Find(Text, What, From); Hit != std::string_view::npos; Hit = Find(Text, What, From)) {
    Result.append(Text.substr(From, Hit - From));
    Result.append(By);
    // Searching resumes after the match, so matches never overlap and By is never searched:
    // ReplaceAll("aaa", "aa", "b") gives "ba".
    From = Hit + What.size();
  }
  Result.append(Text.substr(From));
  return Result;
}

}  // namespace

std::string ReplaceAllIgnoreCase(std::string_view Text, std::string_view What, std::string_view By) {
  return ReplaceEvery(Text, What, By, [](std::string_view T, std::string_view W, size_t F) {
    return FindIgnoreCase(T, W, F);
  });
}

std::string ReplaceAll(std::string_view Text, std::string_view What, std::string_view By) {
  return ReplaceEvery(Text, What, By,
                      [](std::string_view T, std::string_view W, size_t F) { return T.find(W, F); });
}

bool TryStrToInt(std::string_view Text, int32_t& Value) {
  bool Negative = false;
  if (!Text.empty() && (Text[0] == '+' || Text[0] == '-')) {
    Negative = Text[0] == '-';
    Text.remove_prefix(1);
  }
  if (Text.empty()) return false;
  // The magnitude may reach 2^31 so that the most negative value converts too.
  constexpr int64_t Limit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  int64_t Magnitude = 0;
  for (const char C : Text) {
    if (C < '0' || C > '9') return false;
    Magnitude = Magnitude * 10 + (C - '0');
    // Stopping as soon as the magnitude passes 2^31 keeps the 64-bit sum far from overflow,
    // however many digits follow.
    if (Magnitude > Limit) return false;
  }
  // "-2147483648" converts but "2147483648" is refused here. Value is written only on success.
  if (!Negative && Magnitude == Limit) return false;
  Value = static_cast<int32_t>(Negative ? -Magnitude : Magnitude);
  return true;
}

}  // namespace murmo

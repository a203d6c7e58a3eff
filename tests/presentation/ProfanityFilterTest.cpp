#include "presentation/VOQProfanityFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace murmo {
namespace {

class ProfanityFilter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadProfanityList(); }
};

size_t WordsIn(std::string_view Entry) {
  return static_cast<size_t>(std::count(Entry.begin(), Entry.end(), ' ')) + 1;
}

bool OnlyLetters(std::string_view Word) {
  return std::all_of(Word.begin(), Word.end(), [](char C) { return C >= 'A' && C <= 'Z'; });
}

// The table's shape is part of what the filter promises: its counts, its case, its lengths.
TEST_F(ProfanityFilter, TableHasTheDescribedShape) {
  size_t Single = 0, Double = 0, Triple = 0, Hyphenated = 0, LongerForms = 0;
  std::set<std::string_view> Seen;
  for (const std::string_view Entry : ProfanityWords) {
    EXPECT_TRUE(Seen.insert(Entry).second) << "duplicate " << Entry;
    EXPECT_GE(Entry.size(), 3u) << Entry;
    EXPECT_LE(Entry.size(), 16u) << Entry;
    EXPECT_TRUE(std::none_of(Entry.begin(), Entry.end(), [](char C) {
      return C >= 'a' && C <= 'z';
    })) << Entry;
    EXPECT_EQ(Entry.find("  "), std::string_view::npos) << Entry;
    EXPECT_NE(Entry.front(), ' ');
    EXPECT_NE(Entry.back(), ' ');
    switch (WordsIn(Entry)) {
      case 1:
        ++Single;
        if (Entry.find('-') != std::string_view::npos)
          ++Hyphenated;
        else
          EXPECT_TRUE(OnlyLetters(Entry)) << Entry;
        break;
      case 2:
        ++Double;
        break;
      case 3:
        ++Triple;
        break;
      default:
        ADD_FAILURE() << "too many words: " << Entry;
    }
  }
  for (const std::string_view Entry : ProfanityWords) {
    if (WordsIn(Entry) != 1) continue;
    LongerForms +=
        std::any_of(ProfanityWords.begin(), ProfanityWords.end(), [Entry](std::string_view Other) {
          return Other.size() < Entry.size() && Entry.substr(0, Other.size()) == Other;
        });
  }
  EXPECT_EQ(Single, 185u);
  EXPECT_EQ(Double, 29u);
  EXPECT_EQ(Triple, 1u);
  EXPECT_EQ(Hyphenated, 3u);
  EXPECT_NEAR(static_cast<double>(LongerForms), 108.0, 5.0);

  const std::vector<std::string_view>& List = ProfanityList();
  EXPECT_EQ(List.size(), ProfanityWordCount);
  EXPECT_TRUE(std::is_sorted(List.begin(), List.end()));
}

TEST_F(ProfanityFilter, EveryLetterOnlyWordIsFoundAlone) {
  for (const std::string_view Entry : ProfanityWords) {
    if (!OnlyLetters(Entry)) continue;
    std::string Lower(Entry);
    for (char& C : Lower) C = static_cast<char>(C - 'A' + 'a');
    EXPECT_TRUE(ContainsProfanity(Entry)) << Entry;
    EXPECT_TRUE(ContainsProfanity(Lower)) << Lower;
  }
}

struct TCase {
  const char* Line;
  bool Expected;
};

TEST_F(ProfanityFilter, Lines) {
  const TCase Cases[] = {
      // Nothing to find.
      {"", false},
      {"1234 5678 !!! ... ?", false},
      {"hello", false},
      {"good game everyone, see you tomorrow", false},
      // Case, punctuation and digits attached on either side.
      {"shit", true},
      {"ShIt", true},
      {"shit!!", true},
      {"(shit)", true},
      {"2shit", true},
      {"shit2", true},
      {"what the FUCK?", true},
      {"...fuck", true},
      // Whole words only, never a substring.
      {"classic", false},
      {"assassin", false},
      {"cocktail party", false},
      {"shitake", false},
      // Separated letters or a hyphen split give false unless the pieces are listed.
      {"s h i t", false},
      {"sh-it", false},
      {"f.u.c.k", false},
      {"shit-faced", true},  // "SHIT" is listed by itself
      // A listed pair: adjacent, with punctuation or spaces between, one word apart; two apart is
      // clear.
      {"blow job", true},
      {"BLOW, job!", true},
      {"blow     job", true},
      {"blow1job", true},
      {"blow a job", true},
      {"blow a big job", false},
      {"blow", false},
      {"job", false},
      {"a nice hand job there", true},
      {"hand some job", true},
      {"hand me that job", false},
      // Accented letters (and any byte above 127) separate words.
      {"sh\xEFt", false},
      {"f\xFC"
       "ck",
       false},
      {"\xE9shit\xE9", true},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(ContainsProfanity(Case.Line), Case.Expected) << '"' << Case.Line << '"';
}

}  // namespace
}  // namespace murmo

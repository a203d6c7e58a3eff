// The profanity filter: decides whether a typed line holds a listed offensive word, or a listed
// pair of words standing next to each other or one word apart, after making case, digits and
// punctuation irrelevant. The list is loaded once at program start-up and is read-only afterwards;
// host thread only.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace murmo {

constexpr size_t ProfanityWordCount = 215;

// The compiled-in table: upper-case entries of one or two words (one entry has three), inflected
// forms listed separately. Only entries made of A-Z, alone or two such words joined by one space,
// can be hit.
extern const std::array<std::string_view, ProfanityWordCount> ProfanityWords;

// Builds ProfanityList from ProfanityWords in table order, then sorts it. Part of program start-up;
// loading again rebuilds the same list.
void LoadProfanityList();
// Empties ProfanityList (program end).
void FreeProfanityList();
// The sorted list; empty before LoadProfanityList, and then nothing is ever found.
const std::vector<std::string_view>& ProfanityList();

// True when Line, upper-cased, with every byte other than A-Z made a space and runs of spaces
// collapsed, holds at some word position k a listed key: word k, "word k word k+1", or "word k word
// k+2". Whole words only. Never raises: a failure returns what was found so far.
bool ContainsProfanity(std::string_view Line);

}  // namespace murmo

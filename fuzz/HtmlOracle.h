// The oracle for chat HTML made from a player's text: every "<" in the output must begin one of the
// formatter's own fixed pieces, so no element and no attribute can come from the player.
// Allowed: <span class="C"> for the formatter's classes, </span>, <br>, </a>,
// <a href="V" target="_new" class ="url" > and <a href="V" class ="url" > where V holds no quote,
// "<" or ">" and starts with http://, https:// or mailto:, and the emoticon image
// <img src="http://HOST/ug/emoticon.php?id=HEX"  align=middle >. Outside tags no ">" or quote.
#pragma once

#include <string>
#include <string_view>

namespace murmo::fuzz {

// Empty when Html passes; otherwise what is wrong and where.
inline std::string CheckPlayerHtml(std::string_view Html, std::string_view EmoticonHost) {
  constexpr std::string_view Classes[] = {"server", "private", "action",
                                          "url",    "regular", "chatname"};
  const auto Fault = [&](const char* What, size_t At) {
    return std::string(What) + " at " + std::to_string(At) + ": " +
           std::string(Html.substr(At, 80));
  };
  const auto StartsWithNoCase = [](std::string_view Text, std::string_view Prefix) {
    if (Text.size() < Prefix.size()) return false;
    for (size_t I = 0; I < Prefix.size(); ++I) {
      char C = Text[I];
      if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
      if (C != Prefix[I]) return false;
    }
    return true;
  };
  size_t I = 0;
  while (I < Html.size()) {
    const char C = Html[I];
    if (C == '>' || C == '"') return Fault("a \">\" or quote outside the formatter's tags", I);
    if (C != '<') {
      ++I;
      continue;
    }
    const std::string_view Rest = Html.substr(I);
    bool Matched = false;
    for (const std::string_view Fixed :
         {std::string_view("</span>"), std::string_view("<br>"), std::string_view("</a>")}) {
      if (Rest.substr(0, Fixed.size()) == Fixed) {
        I += Fixed.size();
        Matched = true;
        break;
      }
    }
    if (Matched) continue;
    for (const std::string_view Class : Classes) {
      const std::string Tag = "<span class=\"" + std::string(Class) + "\">";
      if (Rest.substr(0, Tag.size()) == Tag) {
        I += Tag.size();
        Matched = true;
        break;
      }
    }
    if (Matched) continue;
    constexpr std::string_view Anchor = "<a href=\"";
    if (Rest.substr(0, Anchor.size()) == Anchor) {
      const size_t ValueStart = Anchor.size();
      const size_t Quote = Rest.find('"', ValueStart);
      if (Quote == std::string_view::npos) return Fault("an unterminated link", I);
      const std::string_view Value = Rest.substr(ValueStart, Quote - ValueStart);
      if (Value.find_first_of("<>") != std::string_view::npos)
        return Fault("a link address holding \"<\" or \">\"", I);
      if (!StartsWithNoCase(Value, "http://") && !StartsWithNoCase(Value, "https://") &&
          !StartsWithNoCase(Value, "mailto:"))
        return Fault("a link to something other than http, https or mailto", I);
      const std::string_view After = Rest.substr(Quote);
      bool Closed = false;
      for (const std::string_view Tail : {std::string_view("\" target=\"_new\" class =\"url\" >"),
                                          std::string_view("\" class =\"url\" >")}) {
        if (After.substr(0, Tail.size()) == Tail) {
          I += Quote + Tail.size();
          Closed = true;
          break;
        }
      }
      if (!Closed) return Fault("a link with attributes of its own", I);
      continue;
    }
    const std::string Image =
        "<img src=\"http://" + std::string(EmoticonHost) + "/ug/emoticon.php?id=";
    if (Rest.substr(0, Image.size()) == Image) {
      size_t J = Image.size();
      while (J < Rest.size() &&
             ((Rest[J] >= '0' && Rest[J] <= '9') || (Rest[J] >= 'A' && Rest[J] <= 'F')))
        ++J;
      constexpr std::string_view Tail = "\"  align=middle >";
      if (Rest.substr(J, Tail.size()) != Tail) return Fault("an emoticon image out of shape", I);
      I += J + Tail.size();
      continue;
    }
    return Fault("a \"<\" the formatter did not write", I);
  }
  return {};
}

}  // namespace murmo::fuzz

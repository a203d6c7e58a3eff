/*
 * Builds the page's views of the client list. PartsOf splits each user's IconAndLabel into an icon
 * index and a label. RenderUserListHTML turns these into escaped table rows whose icon address
 * comes from the ImageIconURL lines, and RenderUserListString turns them into plain records.
 * SplitIconLines prepares those icon lines, and the control also uses EscapeHTML for rejected chat
 * text.
 */
#include "control/UserListRendering.h"

#include "protocol/VOQStringUtilities.h"
#include "users/VoqClientList.h"

namespace murmo {

namespace {

// IconAndLabel is "<icon index>-<label>"; a label holding "-" is cut there.
struct TIconAndLabel {
  std::string Icon;
  std::string Label;
};

TIconAndLabel PartsOf(const TVOQCLientItem& User) {
  // Only the first two parts are used: "3-Red-Team" gives icon "3" and label "Red".
  const TSplitArray Parts = Split(User.IconAndLabel, '-');
  TIconAndLabel Result;
  if (!Parts.empty()) Result.Icon = Parts[0];
  if (Parts.size() > 1) Result.Label = Parts[1];
  return Result;
}

}  // namespace

std::string EscapeHTML(std::string_view Text) {
  std::string Out;
  // Reserved at the input size; each entity grows the string further.
  Out.reserve(Text.size());
  for (const char C : Text) {
    switch (C) {
      case '&':
        Out += "&amp;";
        break;
      case '<':
        Out += "&lt;";
        break;
      case '>':
        Out += "&gt;";
        break;
      case '"':
        Out += "&quot;";
        break;
      case '\'':
        Out += "&#39;";
        break;
      default:
        Out += C;
    }
  }
  return Out;
}

std::string RenderUserListHTML(const TVOQclientList& List,
                               const std::vector<std::string>& IconURLs) {
  std::string Html = "<table width=100%>";
  for (int32_t I = 0; I < List.Count(); ++I) {
    const TVOQCLientItem& User = *List.Items(I);
    const TIconAndLabel Parts = PartsOf(User);
    int32_t Index = 0;
    // An icon that is not an integer falls back to index 0, the first address.
    if (!TryStrToInt(Parts.Icon, Index)) Index = 0;
    const std::string Address =
        (Index >= 0 && static_cast<size_t>(Index) < IconURLs.size()) ? IconURLs[Index] : "";
    Html += "<tr>";
    Html += R"(<td class="usericon">)";
    Html += R"(<img src=")";
    Html += EscapeHTML(Address);
    Html += R"(" )";
    Html += "height=16>";
    // Away users get the "useraway" cell class for their name.
    Html += User.Away ? R"(<td class="useraway">)" : R"(<td class="user">)";
    Html += EscapeHTML(User.DisplayName);
    Html += R"(<td class="user" align=right>)";
    Html += EscapeHTML(Parts.Label);
  }
  Html += "</table>";
  return Html;
}

std::string RenderUserListString(const TVOQclientList& List) {
  std::string Text;
  for (int32_t I = 0; I < List.Count(); ++I) {
    const TVOQCLientItem& User = *List.Items(I);
    const TIconAndLabel Parts = PartsOf(User);
    // ";" goes only between records, so one user gives one record with no separator.
    if (I > 0) Text += ';';
    Text += Parts.Icon;
    Text += User.Away ? ",1," : ",0,";
    Text += User.DisplayName;
    Text += ',';
    Text += Parts.Label;
    Text += ',';
    Text += User.Name;
  }
  return Text;
}

std::vector<std::string> SplitIconLines(std::string_view Value) {
  const size_t Nul = Value.find('\0');
  if (Nul != std::string_view::npos) Value = Value.substr(0, Nul);
  std::vector<std::string> Lines;
  size_t Start = 0;
  while (Start < Value.size()) {
    size_t End = Value.find_first_of("\r\n", Start);
    if (End == std::string_view::npos) End = Value.size();
    Lines.emplace_back(Value.substr(Start, End - Start));
    if (End == Value.size()) break;
    // CR LF counts as one break: "a\r\nb\n" gives "a" and "b", while "a\n\nb" gives "a", "" and
    // "b".
    Start =
        End + ((Value[End] == '\r' && End + 1 < Value.size() && Value[End + 1] == '\n') ? 2 : 1);
  }
  return Lines;
}

}  // namespace murmo

#include "presentation/ChatHandler.h"

#include <array>

#include "presentation/VOQRegistryManager.h"
#include "protocol/VOQMessage.h"
#include "protocol/VOQStringUtilities.h"
#include "protocol/voqencryption.h"
#include "support/VOQLog.h"
#include "users/VOQLocalUser.h"

namespace murmo {

namespace {

constexpr std::string_view RegularSpan = "<span class=\"regular\">";
constexpr std::string_view HighlightMarker = "OP-HIGHLIGHT-COLOR";
constexpr uint32_t HighlightColor = 255;

bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}

// What the formatter looks for in a byte, as bits: a word ends at a space; a colon starts emoticon
// codes; an "@" may make an e-mail address; escaping replaces & " < > and "/"; a "<" may open a
// section marker; a "C" (any case) may begin the colon placeholder.
enum : uint8_t {
  bcSpace = 1,
  bcColon = 2,
  bcAt = 4,
  bcEntity = 8,
  bcLess = 16,
  bcLetterC = 32,
};

constexpr std::array<uint8_t, 256> ByteClasses = [] {
  std::array<uint8_t, 256> Classes{};
  Classes[' '] = bcSpace;
  Classes[':'] = bcColon;
  Classes['@'] = bcAt;
  for (const char C : {'&', '"', '>', '/'}) Classes[static_cast<uint8_t>(C)] = bcEntity;
  Classes['<'] = bcEntity | bcLess;
  Classes['C'] = Classes['c'] = bcLetterC;
  return Classes;
}();

uint8_t ClassOf(char C) {
  return ByteClasses[static_cast<uint8_t>(C)];
}

// The entity for a byte that escaping replaces.
std::string_view EntityFor(char C) {
  switch (C) {
    case '&':
      return "&amp;";
    case '"':
      return "&quot;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return "&frasl;";
  }
}

// Appends Text with every byte escaping replaces given as its entity, all at once (the same as
// replacing "&" first and then the others, so no entity is escaped twice). Chat text escapes & " <
// > and "/" (the apostrophe stays); link words keep their slashes.
template <bool KeepSlash>
void AppendWithEntities(std::string& Out, std::string_view Text) {
  size_t Run = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (!(ClassOf(C) & bcEntity) || (KeepSlash && C == '/')) continue;
    Out.append(Text.data() + Run, I - Run);
    Out += EntityFor(C);
    Run = I + 1;
  }
  Out.append(Text.data() + Run, Text.size() - Run);
}

void AppendEscaped(std::string& Out, std::string_view Text) {
  AppendWithEntities<false>(Out, Text);
}
void AppendLinkEscaped(std::string& Out, std::string_view Text) {
  AppendWithEntities<true>(Out, Text);
}

// A piece of text a player typed, with every "<html>" and "</html>" (any case) made harmless text.
// The highlight marker is cut out of the line only after its sections are found, so a marker inside
// the text could join "<ht" and "ml>" into a section: the markers are taken out first and, when
// there was one, one is put back at the end of the piece, where cutting it joins nothing.
std::string Defused(std::string_view Text) {
  std::string Result(Text);
  const bool Highlighted = Result.find(HighlightMarker) != std::string::npos;
  while (Result.find(HighlightMarker) != std::string::npos)
    Result = ReplaceAll(Result, HighlightMarker, "");
  if (Result.find('<') != std::string::npos) {
    if (FindIgnoreCase(Result, "<html>") != std::string::npos)
      Result = ReplaceAllIgnoreCase(Result, "<html>", "<h.t.m.l.>");
    if (FindIgnoreCase(Result, "</html>") != std::string::npos)
      Result = ReplaceAllIgnoreCase(Result, "</html>", "</h.t.m.l.>");
  }
  if (Highlighted) Result += HighlightMarker;
  return Result;
}

// Whether Defused changes Text: most chat text has neither a "<" nor the marker and is taken as it
// stands.
bool NeedsDefusing(std::string_view Text) {
  return Text.find('<') != std::string_view::npos ||
         Text.find(HighlightMarker) != std::string_view::npos;
}

void AppendDefused(std::string& Out, std::string_view Text) {
  if (NeedsDefusing(Text))
    Out += Defused(Text);
  else
    Out.append(Text);
}

bool EndsWithIgnoreCase(std::string_view Text, std::string_view Suffix) {
  return Text.size() >= Suffix.size() &&
         EqualsIgnoreCase(Text.substr(Text.size() - Suffix.size()), Suffix);
}

// Out = Text with a space put on either side of every "<html>" and "</html>" (any case, written
// back in lower case). The two cannot overlap, and the spaces put around one neither make nor
// break the other, so one pass does both replacements.
void SpaceSections(std::string_view Text, std::string& Out) {
  Out.clear();
  size_t Copied = 0;
  for (size_t At = Text.find('<'); At != std::string_view::npos; At = Text.find('<', At + 1)) {
    const std::string_view Here = Text.substr(At);
    std::string_view Marker;
    if (StartsWithIgnoreCase(Here, "<html>"))
      Marker = "<html>";
    else if (StartsWithIgnoreCase(Here, "</html>"))
      Marker = "</html>";
    else
      continue;
    Out.append(Text.substr(Copied, At - Copied));
    Out += ' ';
    Out += Marker;
    Out += ' ';
    Copied = At + Marker.size();
    At = Copied - 1;
  }
  Out.append(Text.substr(Copied));
}

// Out = Text with the placeholder "COLONCHAR" for every colon that separates nothing. The rules
// run in this order, each over the result of the one before: every "::" (paired from the left);
// a colon before a space; the colon of "tp:/" and of "tps:/" (any case); a colon with a digit on
// either side. No rule's placeholder begins or ends with a character another rule looks at, so the
// rules come to one pass from the left, in which a colon is judged by what the earlier rules left
// before it (Out) and by the next character of Text. Letters are compared ignoring case.
void PlaceColons(std::string_view Text, std::string& Out) {
  constexpr std::string_view Placeholder = "COLONCHAR";
  Out.clear();
  size_t Copied = 0;
  for (size_t At = Text.find(':'); At != std::string_view::npos; At = Text.find(':', At + 1)) {
    Out.append(Text.substr(Copied, At - Copied));
    Copied = At + 1;
    const char Next = At + 1 < Text.size() ? Text[At + 1] : '\0';
    bool Separates = Next == ':' || Next == ' ';
    if (!Separates && Next == '/') {
      // "tp:/" and "tps:/" are replaced whole, so the letters before the colon come out in the
      // lower case of the replacement.
      for (const std::string_view Scheme : {std::string_view("tp"), std::string_view("tps")}) {
        if (EndsWithIgnoreCase(Out, Scheme)) {
          Out.replace(Out.size() - Scheme.size(), Scheme.size(), Scheme);
          Separates = true;
          break;
        }
      }
    }
    Separates = Separates || IsDigit(Next) || (!Out.empty() && IsDigit(Out.back()));
    if (!Separates) {
      Out += ':';
      continue;
    }
    Out += Placeholder;
    if (Next == ':') Copied = ++At + 1;  // the pair's second colon goes with it
  }
  Out.append(Text.substr(Copied));
}

// The replacement steps that run over the whole line before it is cut into words: spaces around the
// HTML section markers, then the placeholder for every colon that separates nothing. Line receives
// the result; Spare is working space. Both keep their capacity from line to line.
void MarkLine(std::string_view Text, std::string& Line, std::string& Spare) {
  const bool HasSections = Text.find('<') != std::string_view::npos;
  const bool HasColons = Text.find(':') != std::string_view::npos;
  if (HasSections && HasColons) {
    SpaceSections(Text, Spare);
    PlaceColons(Spare, Line);
  } else if (HasSections) {
    SpaceSections(Text, Line);
  } else if (HasColons) {
    PlaceColons(Text, Line);
  } else {
    Line.assign(Text);
  }
}

// A word of a line and the byte classes found in it.
struct TWord {
  std::string_view Text;
  uint8_t Classes = 0;

  bool Has(uint8_t Class) const { return (Classes & Class) != 0; }
  bool Contains(std::string_view What) const {
    return Text.find(What) != std::string_view::npos;
  }
  // Whether the word holds the colon placeholder (any case), which its fragment restores to ":".
  bool HoldsPlaceholder() const {
    constexpr std::string_view Placeholder = "COLONCHAR";
    return Has(bcLetterC) && Text.size() >= Placeholder.size() &&
           FindIgnoreCase(Text, Placeholder) != std::string_view::npos;
  }
};

// The next word of Rest, taken off its front: the text up to the next space, the space consumed.
// Cutting a line this way gives its words one space apart, empty ones between spaces that follow
// each other, and no empty word after a final space.
TWord NextWord(std::string_view& Rest) {
  uint8_t Classes = 0;
  size_t End = 0;
  for (; End < Rest.size(); ++End) {
    const uint8_t Class = ClassOf(Rest[End]);
    if (Class & bcSpace) break;
    Classes |= Class;
  }
  const TWord Word{Rest.substr(0, End), Classes};
  Rest.remove_prefix(End < Rest.size() ? End + 1 : End);
  return Word;
}

// Clears Busy and restores the slot's colour however the line ends.
class TLineGuard {
 public:
  TLineGuard(bool& Busy, TFontRecord& Slot) : Busy(Busy), Slot(Slot), SavedColor(Slot.Color) {
    Busy = true;
  }
  ~TLineGuard() {
    Slot.Color = SavedColor;
    Busy = false;
  }
  TLineGuard(const TLineGuard&) = delete;
  TLineGuard& operator=(const TLineGuard&) = delete;

 private:
  bool& Busy;
  TFontRecord& Slot;
  uint32_t SavedColor;
};

}  // namespace

TChatHandler::TChatHandler(std::string EmoticonHost) {
  SetEmoticonHost(std::move(EmoticonHost));
}

void TChatHandler::SetEmoticonHost(std::string Host) {
  EmoticonWebHost = std::move(Host);
  EmoticonHostHolds = FindIgnoreCase(EmoticonWebHost, "COLONCHAR") != std::string::npos;
}

void TChatHandler::SetLocalUser(TVOQLocalUser& User) {
  LocalUser = &User;
  Busy = false;
  Options = std::make_unique<TChatOptions>(RegistryBaseKey(HostExecutablePath));
}

void TChatHandler::NotifyUserInChat(const std::string& Text) {
  try {
    AddToRotatingLog("TChatHandler.NotifyUserInChat:" + Text);
    if (!Options) {
      AddToRotatingLog("Options = nil.");
      return;
    }
    if (!Options->serverFont) {
      AddToRotatingLog("Options.serverFont = nil.");
      return;
    }
    AddChatLine(Text, *Options->serverFont);
  } catch (...) {
    // A notice never fails its caller (the control's connection and command handling).
  }
}

void TChatHandler::NotifyPrivateInChat(const std::string& Text) {
  if (!Options || !Options->privateFont) return;
  AddChatLine(Text, *Options->privateFont);
}

void TChatHandler::DisplayMessage(const TVOQMessage& Msg) {
  if (!Options) return;
  const std::string_view Data = Msg.Data;
  if (Msg.MessageType == mtChannelConfig) {
    ChannelConfig.LoadFromString(Data);
    AddChatLine(ChannelConfig.Notice, *Options->serverFont);
    return;
  }
  // Every other type only shows a line, and a line asked for while one is formatted is dropped;
  // returning here also keeps MessageText, which the running line was made from, as it is.
  if (Busy) return;

  const size_t Comma = Data.find(',');
  const std::string_view FirstField =
      Comma == std::string_view::npos ? std::string_view() : Data.substr(0, Comma);
  const std::string_view Rest = Comma == std::string_view::npos ? Data : Data.substr(Comma + 1);
  std::string& Line = MessageText;
  Line.clear();

  switch (Msg.MessageType) {
    case mtMuted:
      AppendDefused(Line, FirstField);
      Line += " has been muted.";
      AddChatLine(Line, *Options->serverFont);
      break;
    case mtChatLine:
      if (!FirstField.empty()) {
        Line += "<html><span class=\"chatname\">";
        if (NeedsDefusing(FirstField))
          AppendEscaped(Line, Defused(FirstField));
        else
          AppendEscaped(Line, FirstField);
        Line += "</span></html>:: ";
      }
      AppendDefused(Line, Rest);
      AddChatLine(Line, *Options->regularFont);
      break;
    case mtPrivateMessage: {
      std::string_view Text = Rest;
      const size_t Next = Text.find(',');
      if (Next != std::string_view::npos) Text.remove_prefix(Next + 1);
      constexpr std::string_view WarnTag = "<warn>";
      const bool IsServer = LocalUser != nullptr && LocalUser->DisplayName == "Server";
      if (Text.substr(0, WarnTag.size()) == WarnTag && !IsServer) {
        // A warning: shown to the user as a private line without its tag.
        AppendDefused(Line, Text.substr(WarnTag.size()));
        AddChatLine(Line, *Options->privateFont);
        break;
      }
      Line += "From ";
      AppendDefused(Line, FirstField);
      Line += ":: ";
      AppendDefused(Line, Text);
      AddChatLine(Line, *Options->privateFont);
      break;
    }
    case mtAction:
      Line += '*';
      AppendDefused(Line, FirstField);
      Line += ' ';
      AppendDefused(Line, Rest);
      AddChatLine(Line, *Options->actionFont);
      break;
    case mtServerNotice:
      AddChatLine(Data, *Options->serverFont);
      break;
    case mtNotice:
      AddChatLine(Data, *Options->noticeFont);
      break;
    default:
      break;
  }
}

void TChatHandler::AddChatLine(std::string_view Text, TFontRecord& Slot) {
  if (Text.empty() || Busy) return;
  const TLineGuard Guard(Busy, Slot);

  // The line is worked on in LineText from here on: Text may be a view of a buffer that the output
  // handler changes.
  MarkLine(Text, LineText, Spare);
  const size_t Marker = LineText.find(HighlightMarker);
  if (Marker != std::string::npos) {
    LineText.erase(Marker, HighlightMarker.size());
    Slot.Color = HighlightColor;
  }
  const std::string_view Line = LineText;
  const std::string_view Span = SpanForFont(Slot);

  std::string_view Separator = " ";
  bool HtmlMode = false;
  std::string& Out = FragmentText;
  for (std::string_view Rest = Line; !Rest.empty();) {
    const TWord Word = NextWord(Rest);
    if (Word.Text.empty()) continue;
    // A fragment is one word of the line set in fixed text whose joins to the word are not
    // letters, so it can only hold the placeholder when its word does (or, for an emoticon, the
    // emoticon host).
    const bool WordHolds = Word.HoldsPlaceholder();

    if (Word.Has(bcLess) && Word.Contains("<html>")) {
      HtmlMode = true;
      Out.assign(RegularSpan);
      Emit(Out, false);
    } else if (Word.Has(bcLess) && Word.Contains("</html>")) {
      HtmlMode = false;
      Out.assign("</span>");
      Emit(Out, false);
    } else if (HtmlMode) {
      // The last word before "</html>" gets no trailing space, so the section closes tightly.
      std::string_view Ahead = Rest;
      if (!Ahead.empty() && NextWord(Ahead).Contains("</html>")) Separator = "";
      Out.assign(Word.Text);
      Out += Separator;
      Emit(Out, WordHolds);
      Separator = " ";
    } else if (IsWebAddress(Word.Text)) {
      const bool HasScheme = StartsWithIgnoreCase(Word.Text, "HTTPCOLONCHAR//") ||
                             StartsWithIgnoreCase(Word.Text, "HTTPSCOLONCHAR//");
      Out.assign("<a href=\"");
      if (!HasScheme) Out += "http://";
      AppendLinkEscaped(Out, Word.Text);
      Out += "\" target=\"_new\" class =\"url\" >";
      AppendLinkEscaped(Out, Word.Text);
      Out += "</a> ";
      Emit(Out, WordHolds);
    } else if (Word.Has(bcAt) && !ExtractEmailAddress(Word.Text).empty()) {
      Out.assign("<a href=\"mailto:");
      AppendLinkEscaped(Out, Word.Text);
      Out += "\" class =\"url\" >";
      AppendLinkEscaped(Out, Word.Text);
      Out += "</a> ";
      Emit(Out, WordHolds);
    } else if (!Word.Has(bcColon)) {
      Out.assign(Span);
      if (Word.Has(bcEntity))
        AppendEscaped(Out, Word.Text);
      else
        Out += Word.Text;
      Out += Separator;  // a space or nothing: no escaping to do
      Out += "</span>";
      Emit(Out, WordHolds);
    } else {
      // Colon codes: the text before the first colon, then one emoticon per further non-empty
      // piece.
      std::string_view Pieces = Word.Text;
      const size_t FirstColon = Pieces.find(':');
      OutputEscaped(Out, Pieces.substr(0, FirstColon), Slot, WordHolds);
      Pieces.remove_prefix(FirstColon + 1);
      while (!Pieces.empty()) {
        const size_t Cut = Pieces.find(':');
        const std::string_view Code = Pieces.substr(0, Cut);
        Pieces.remove_prefix(Cut == std::string_view::npos ? Pieces.size() : Cut + 1);
        if (Code.empty()) continue;
        Out.clear();
        AppendEmoticonTag(Out, Code);
        Emit(Out, EmoticonHostHolds);
      }
      OutputEscaped(Out, Separator, Slot, false);
    }
  }
  if (HtmlMode) {
    Out.assign("</span>");
    Emit(Out, false);
  }
  Out.assign("<br>");
  Emit(Out, false);
}

void TChatHandler::AddEscapedText(std::string_view Text, const TFontRecord& Slot) {
  std::string Fragment;
  OutputEscaped(Fragment, Text, Slot, true);
}

void TChatHandler::OutputEscaped(std::string& Buffer, std::string_view Text,
                                 const TFontRecord& Slot, bool MayHoldPlaceholder) {
  Buffer.assign(SpanForFont(Slot));
  AppendEscaped(Buffer, Text);
  Buffer += "</span>";
  Emit(Buffer, MayHoldPlaceholder);
}

void TChatHandler::OutputHTML(const std::string& Fragment) {
  Emit(Fragment, true);
}

void TChatHandler::Emit(const std::string& Fragment, bool MayHoldPlaceholder) {
  if (!MayHoldPlaceholder) {
    if (OnOutput) OnOutput(Fragment);
    return;
  }
  const std::string Restored = ReplaceAllIgnoreCase(Fragment, "COLONCHAR", ":");
  if (OnOutput) OnOutput(Restored);
}

std::string_view TChatHandler::SpanForFont(const TFontRecord& Slot) const {
  if (Options) {
    if (&Slot == Options->serverFont.get()) return "<span class=\"server\">";
    if (&Slot == Options->privateFont.get()) return "<span class=\"private\">";
    if (&Slot == Options->actionFont.get()) return "<span class=\"action\">";
    if (&Slot == Options->urlFont.get()) return "<span class=\"url\">";
  }
  return RegularSpan;
}

std::string TChatHandler::HexEncode(std::string_view Text) {
  return EncodeToHex(Text);
}

std::string TChatHandler::EmoticonTag(std::string_view Code) const {
  std::string Tag;
  AppendEmoticonTag(Tag, Code);
  return Tag;
}

void TChatHandler::AppendEmoticonTag(std::string& Out, std::string_view Code) const {
  Out += "<img src=\"http://";
  Out += EmoticonWebHost;
  Out += "/ug/emoticon.php?id=";
  EncodeToHexAppend(Out, Code);
  Out += "\"  align=middle >";
}

}  // namespace murmo

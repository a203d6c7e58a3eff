#include "presentation/ChatHandler.h"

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

// The entity for a byte that escaping replaces, or nullptr. Chat text escapes & " < > and "/" (the
// apostrophe stays); link words escape the first four only, so the address keeps its slashes.
const char* ChatEntity(char C) {
  switch (C) {
    case '&':
      return "&amp;";
    case '"':
      return "&quot;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '/':
      return "&frasl;";
    default:
      return nullptr;
  }
}

const char* LinkEntity(char C) {
  return C == '/' ? nullptr : ChatEntity(C);
}

// Appends Text with every byte Entity names replaced at once (the same as replacing "&" first and
// then the others, so no entity is escaped twice).
template <const char* (*Entity)(char)>
void AppendWithEntities(std::string& Out, std::string_view Text) {
  size_t Run = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char* Replacement = Entity(Text[I]);
    if (Replacement == nullptr) continue;
    Out.append(Text.data() + Run, I - Run);
    Out += Replacement;
    Run = I + 1;
  }
  Out.append(Text.data() + Run, Text.size() - Run);
}

void AppendEscaped(std::string& Out, std::string_view Text) {
  AppendWithEntities<ChatEntity>(Out, Text);
}
void AppendLinkEscaped(std::string& Out, std::string_view Text) {
  AppendWithEntities<LinkEntity>(Out, Text);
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

// The replacement steps that run over the whole line before it is cut into words: spaces around the
// HTML section markers, then the placeholder "COLONCHAR" for every colon that separates nothing
// ("::", a colon before a space, the colon of "tp:/" and "tps:/", a colon next to a digit). Each
// step replaces every occurrence, ignoring case, in this order.
std::string MarkLine(std::string_view Text) {
  std::string Line(Text);
  if (Line.find('<') != std::string::npos) {
    if (FindIgnoreCase(Line, "<html>") != std::string::npos)
      Line = ReplaceAllIgnoreCase(Line, "<html>", " <html> ");
    if (FindIgnoreCase(Line, "</html>") != std::string::npos)
      Line = ReplaceAllIgnoreCase(Line, "</html>", " </html> ");
  }
  if (Line.find(':') == std::string::npos) return Line;
  if (Line.find("::") != std::string::npos) Line = ReplaceAll(Line, "::", "COLONCHAR");
  if (Line.find(": ") != std::string::npos) Line = ReplaceAll(Line, ": ", "COLONCHAR ");
  if (Line.find(":/") != std::string::npos) {
    if (FindIgnoreCase(Line, "tp:/") != std::string::npos)
      Line = ReplaceAllIgnoreCase(Line, "tp:/", "tpCOLONCHAR/");
    if (FindIgnoreCase(Line, "tps:/") != std::string::npos)
      Line = ReplaceAllIgnoreCase(Line, "tps:/", "tpsCOLONCHAR/");
  }

  // "0:" to "9:", then ":0" to ":9". No two colons stand together any more and the placeholder
  // holds neither digits nor colons, so the twenty steps come to one pass: a colon with a digit on
  // either side is protected.
  const auto Protected = [&Line](size_t I) {
    return Line[I] == ':' &&
           ((I > 0 && IsDigit(Line[I - 1])) || (I + 1 < Line.size() && IsDigit(Line[I + 1])));
  };
  size_t First = 0;
  while (First < Line.size() && !Protected(First)) ++First;
  if (First == Line.size()) return Line;
  std::string Out;
  Out.reserve(Line.size() + 16);
  Out.append(Line, 0, First);
  for (size_t I = First; I < Line.size(); ++I) {
    if (Protected(I))
      Out += "COLONCHAR";
    else
      Out += Line[I];
  }
  return Out;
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
  const size_t Comma = Data.find(',');
  const std::string_view FirstField =
      Comma == std::string_view::npos ? std::string_view() : Data.substr(0, Comma);
  const std::string_view Rest = Comma == std::string_view::npos ? Data : Data.substr(Comma + 1);

  switch (Msg.MessageType) {
    case mtChannelConfig:
      ChannelConfig.LoadFromString(Data);
      AddChatLine(ChannelConfig.Notice, *Options->serverFont);
      break;
    case mtMuted:
      AddChatLine(Defused(FirstField) + " has been muted.", *Options->serverFont);
      break;
    case mtChatLine:
      if (!FirstField.empty()) {
        std::string Line = "<html><span class=\"chatname\">";
        AppendEscaped(Line, Defused(FirstField));
        Line += "</span></html>:: ";
        Line += Defused(Rest);
        AddChatLine(Line, *Options->regularFont);
      } else {
        AddChatLine(Defused(Rest), *Options->regularFont);
      }
      break;
    case mtPrivateMessage: {
      std::string_view Text = Rest;
      const size_t Next = Text.find(',');
      if (Next != std::string_view::npos) Text.remove_prefix(Next + 1);
      constexpr std::string_view WarnTag = "<warn>";
      const bool IsServer = LocalUser != nullptr && LocalUser->DisplayName == "Server";
      if (Text.substr(0, WarnTag.size()) == WarnTag && !IsServer) {
        // A warning: shown to the user as a private line without its tag.
        AddChatLine(Defused(Text.substr(WarnTag.size())), *Options->privateFont);
        break;
      }
      AddChatLine("From " + Defused(FirstField) + ":: " + Defused(Text), *Options->privateFont);
      break;
    }
    case mtAction:
      AddChatLine("*" + Defused(FirstField) + " " + Defused(Rest), *Options->actionFont);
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

  std::string Line = MarkLine(Text);
  const size_t Marker = Line.find(HighlightMarker);
  if (Marker != std::string::npos) {
    Line.erase(Marker, HighlightMarker.size());
    Slot.Color = HighlightColor;
  }
  // A fragment is one word of the line set in fixed text whose joins to the word are not letters,
  // so it can only hold the placeholder when its word does (or, for an emoticon, the emoticon
  // host). The line is searched once; Placeholder is the next match at or after the current word.
  constexpr std::string_view PlaceholderWord = "COLONCHAR";
  size_t Placeholder = FindIgnoreCase(Line, PlaceholderWord);
  size_t Offset =
      0;  // of the current word in Line: the items of Split follow each other, one space apart

  const TSplitArray Items = Split(Line, ' ');
  std::string_view Separator = " ";
  bool HtmlMode = false;
  std::string Fragment;
  Fragment.reserve(128);
  for (size_t I = 0; I < Items.size(); Offset += Items[I].size() + 1, ++I) {
    const std::string& Word = Items[I];
    if (Word.empty()) continue;
    while (Placeholder != std::string::npos && Placeholder < Offset)
      Placeholder = FindIgnoreCase(Line, PlaceholderWord, Placeholder + 1);
    const bool WordHolds = Placeholder != std::string::npos &&
                           Placeholder + PlaceholderWord.size() <= Offset + Word.size();

    if (Word.find("<html>") != std::string::npos) {
      HtmlMode = true;
      Fragment.assign(RegularSpan);
      Emit(Fragment, false);
    } else if (Word.find("</html>") != std::string::npos) {
      HtmlMode = false;
      Fragment.assign("</span>");
      Emit(Fragment, false);
    } else if (HtmlMode) {
      // The last word before "</html>" gets no trailing space, so the section closes tightly.
      if (I + 1 < Items.size() && Items[I + 1].find("</html>") != std::string::npos) Separator = "";
      Fragment.assign(Word);
      Fragment += Separator;
      Emit(Fragment, WordHolds);
      Separator = " ";
    } else if (IsWebAddress(Word)) {
      const bool HasScheme = StartsWithIgnoreCase(Word, "HTTPCOLONCHAR//") ||
                             StartsWithIgnoreCase(Word, "HTTPSCOLONCHAR//");
      Fragment.assign("<a href=\"");
      if (!HasScheme) Fragment += "http://";
      AppendLinkEscaped(Fragment, Word);
      Fragment += "\" target=\"_new\" class =\"url\" >";
      AppendLinkEscaped(Fragment, Word);
      Fragment += "</a> ";
      Emit(Fragment, WordHolds);
    } else if (!ExtractEmailAddress(Word).empty()) {
      Fragment.assign("<a href=\"mailto:");
      AppendLinkEscaped(Fragment, Word);
      Fragment += "\" class =\"url\" >";
      AppendLinkEscaped(Fragment, Word);
      Fragment += "</a> ";
      Emit(Fragment, WordHolds);
    } else if (Word.find(':') == std::string::npos) {
      Fragment.assign(SpanForFont(Slot));
      AppendEscaped(Fragment, Word);
      AppendEscaped(Fragment, Separator);
      Fragment += "</span>";
      Emit(Fragment, WordHolds);
    } else {
      // Colon codes: the text before the first colon, then one emoticon per further non-empty
      // piece.
      const TSplitArray Pieces = Split(Word, ':');
      OutputEscaped(Fragment, Pieces.empty() ? std::string_view() : std::string_view(Pieces[0]),
                    Slot, WordHolds);
      for (size_t P = 1; P < Pieces.size(); ++P) {
        if (Pieces[P].empty()) continue;
        Fragment.clear();
        AppendEmoticonTag(Fragment, Pieces[P]);
        Emit(Fragment, EmoticonHostHolds);
      }
      OutputEscaped(Fragment, Separator, Slot, false);
    }
  }
  if (HtmlMode) {
    Fragment.assign("</span>");
    Emit(Fragment, false);
  }
  Fragment.assign("<br>");
  Emit(Fragment, false);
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
  Out += EncodeToHex(Code);
  Out += "\"  align=middle >";
}

}  // namespace murmo

// The chat formatter: AddChatLine with arbitrary text in every slot, and DisplayMessage of
// arbitrary received messages. Property: for the messages whose text comes from a player (muted 29,
// chat 34, private 35, action 36) every "<" of the output is one the formatter wrote itself
// (HtmlOracle.h); the same holds for AddChatLine on a line without an "<html>" section or highlight
// marker. Types 25, 38 and 39 are authored by the server and may carry markup on purpose: only run,
// not judged. A line asked for from inside the output handler is dropped.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "HtmlOracle.h"
#include "presentation/ChatHandler.h"
#include "presentation/ChatOptions.h"
#include "protocol/VOQMessage.h"
#include "protocol/VOQStringUtilities.h"
#include "users/VOQLocalUser.h"

using namespace murmo;
using murmo::fuzz::Check;

namespace {

constexpr std::string_view Host = "emoticons.example";
constexpr uint8_t Types[] = {mtChannelConfig, mtMuted,        mtChatLine, mtPrivateMessage,
                             mtAction,        mtServerNotice, mtNotice,   mtPing};

bool FromPlayer(uint8_t Type) {
  return Type == mtMuted || Type == mtChatLine || Type == mtPrivateMessage || Type == mtAction;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::TInput In(Data, Size);
  const uint8_t Setup = In.Byte();

  TVOQLocalUser User;
  User.DisplayName = (Setup & 1) ? "Server" : "Ann";
  TChatHandler Handler{std::string(Host)};
  Handler.SetLocalUser(User);
  std::string Html;
  bool Nest = (Setup & 2) != 0;
  Handler.OnOutput = [&](const std::string& Fragment) {
    Html += Fragment;
    if (Nest) {
      Nest = false;
      const size_t Before = Html.size();
      Handler.AddChatLine("nested line", *Handler.Options->serverFont);
      Check(Html.size() == Before, "a line asked for while formatting is dropped");
    }
  };

  TFontRecord* const Slots[] = {
      Handler.Options->regularFont.get(), Handler.Options->privateFont.get(),
      Handler.Options->serverFont.get(),  Handler.Options->actionFont.get(),
      Handler.Options->spareFont.get(),   Handler.Options->noticeFont.get(),
      Handler.Options->urlFont.get()};

  for (int Step = 0; Step < 16 && !In.Empty(); ++Step) {
    const uint8_t Op = In.Byte();
    const std::string Text(In.Text(8192));
    Html.clear();
    if (Op & 0x80) {
      TFontRecord& Slot = *Slots[(Op & 0x7F) % 7];
      const uint32_t Colour = Slot.Color;
      Handler.AddChatLine(Text, Slot);
      Check(Slot.Color == Colour, "the slot's colour is restored after the line");
      Check(!Handler.Busy, "Busy is cleared after the line");
      if (!Text.empty())
        Check(Html.size() >= 4 && Html.compare(Html.size() - 4, 4, "<br>") == 0,
              "every line ends with <br>", Html);
      const bool Plain = FindIgnoreCase(Text, "<html>") == std::string::npos &&
                         Text.find("OP-HIGHLIGHT-COLOR") == std::string::npos;
      if (Plain) {
        const std::string Fault = fuzz::CheckPlayerHtml(Html, Host);
        Check(Fault.empty(), "a line without an HTML section yields only the formatter's markup",
              Fault + "\nline: " + Text);
      }
    } else {
      TVOQMessage Msg;
      Msg.MessageType = Types[Op % 8];
      Msg.Channel = 5;
      Msg.Data = Text;
      Handler.DisplayMessage(Msg);
      if (FromPlayer(Msg.MessageType)) {
        const std::string Fault = fuzz::CheckPlayerHtml(Html, Host);
        Check(Fault.empty(), "a player's text never becomes markup",
              Fault + "\ntype " + std::to_string(Msg.MessageType) + " data: " + Text);
      }
    }
  }
  return 0;
}

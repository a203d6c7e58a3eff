// TChatHandler: turns notices and received chat messages into the HTML fragments the page shows.
// Owned by the control; owns its options and channel configuration, borrows the local user; host
// thread only. Players' text never becomes markup: only the control's notices and texts the server
// authors keep their "<html>" sections.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "connection/VOQServerChannel.h"
#include "presentation/ChatOptions.h"

namespace murmo {

class TVOQLocalUser;
class TVOQMessage;

class TChatHandler {
 public:
  // The local user, borrowed: set by SetLocalUser and must outlive its use here.
  TVOQLocalUser* LocalUser = nullptr;
  // Absent until SetLocalUser.
  std::unique_ptr<TChatOptions> Options;
  // True while AddChatLine formats a line; a line asked for meanwhile (from inside OnOutput) is
  // dropped.
  bool Busy = false;
  // Receives every finished fragment, in order; every line ends with the fragment "<br>". An empty
  // slot drops the fragments. The handler may be called again from inside (a new line is dropped
  // while one is being formatted). An exception it throws ends the line and propagates to the
  // caller of AddChatLine (NotifyUserInChat swallows it); Busy is cleared either way.
  std::function<void(const std::string& Fragment)> OnOutput;
  TVOQServerChannelConfig ChannelConfig;

  // Create: no options, not busy, no output. EmoticonHost is the web host of the emoticon images.
  explicit TChatHandler(std::string EmoticonHost = "localhost");

  // The web host in the emoticon base address "http://" + host + "/ug/emoticon.php?id=".
  void SetEmoticonHost(std::string Host);
  const std::string& EmoticonHost() const { return EmoticonWebHost; }
  // The host executable's path, from which the options' registry key is derived (empty by default).
  void SetHostExecutablePath(std::string Path) { HostExecutablePath = std::move(Path); }

  // Binds User (borrowed), clears Busy and gives the handler fresh options.
  void SetLocalUser(TVOQLocalUser& User);

  // Traces "TChatHandler.NotifyUserInChat:" + Text, then shows Text in the server style. Never
  // raises; without options, or without a server slot, it traces the fault and shows nothing.
  void NotifyUserInChat(const std::string& Text);
  // Shows Text in the private style. REQUIRES: SetLocalUser was called (otherwise nothing is
  // shown).
  void NotifyPrivateInChat(const std::string& Text);
  // Shows a received chat message by its type (25, 29, 34, 35, 36, 38, 39; others show nothing).
  // REQUIRES: SetLocalUser was called (otherwise nothing is shown).
  void DisplayMessage(const TVOQMessage& Msg);

  // Formats one line in Slot's style and outputs it word by word, ending with "<br>". An empty
  // Text, or a call while Busy, outputs nothing. A line holding "OP-HIGHLIGHT-COLOR" loses the
  // marker and has Slot's colour set to 255 while it is formatted; the colour is restored
  // afterwards.
  void AddChatLine(std::string_view Text, TFontRecord& Slot);
  // Outputs SpanForFont(Slot) + Text escaped (& " < > /) + "</span>" as one fragment.
  void AddEscapedText(std::string_view Text, const TFontRecord& Slot);
  // Replaces every "COLONCHAR" (any case) by ":" and hands the result to OnOutput.
  void OutputHTML(const std::string& Fragment);
  // The opening span tag of Slot, chosen by the slot's identity among Options' slots.
  std::string_view SpanForFont(const TFontRecord& Slot) const;
  // Two upper-case hex digits per byte ("\xAB" gives "AB").
  static std::string HexEncode(std::string_view Text);
  // The image tag of an emoticon code.
  std::string EmoticonTag(std::string_view Code) const;

 private:
  void OutputEscaped(std::string& Buffer, std::string_view Text, const TFontRecord& Slot,
                     bool MayHoldPlaceholder);
  // OutputHTML, skipping the placeholder search when the caller knows the fragment cannot hold it.
  void Emit(const std::string& Fragment, bool MayHoldPlaceholder);
  void AppendEmoticonTag(std::string& Out, std::string_view Code) const;

  // Working buffers kept from line to line, so formatting a line allocates nothing once they have
  // grown: the line DisplayMessage builds, the marked line AddChatLine cuts into words, working
  // space for marking, and the fragment being written.
  std::string MessageText;
  std::string LineText;
  std::string Spare;
  std::string FragmentText;

  std::string EmoticonWebHost;
  bool EmoticonHostHolds = false;  // the host name holds the placeholder word
  std::string HostExecutablePath;
};

}  // namespace murmo

// The control and its connection manager on the manual platform, fed by a scripted server: raw
// bytes in arbitrary cuts (the socket hands out at most N bytes per read), frames enciphered under
// the keys the script announced, typed lines from the page, timer firings, tick jumps, server
// closes and new launcher strings. Properties: nothing raises out of the control's members, and
// every frame the client writes is terminated, deciphers under a key the server gave it and parses
// to a message.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "control/MurmoImpl.h"
#include "presentation/VOQProfanityFilter.h"
#include "protocol/VOQMessage.h"
#include "protocol/voqencryption.h"
#include "testkit/ManualPlatform.h"

using namespace murmo;
using murmo::fuzz::Check;
using murmo::testkit::TManualPlatform;
using murmo::testkit::TScriptedSocket;

namespace {

constexpr const char* Inputs = "Ann;ann01;chat.example;5;3;TD;2;Gold";
constexpr int32_t Channels[] = {5, 99999999, 0, 6, -1};

// Reads the output properties inside the events, as a page does.
class TReadingSink final : public IMurmoEventSink {
 public:
  TMurmo* Control = nullptr;
  size_t Bytes = 0;
  void OnActivate() override {}
  void OnClick() override {}
  void OnCreate() override {}
  void OnDblClick() override {}
  void OnDestroy() override {}
  void OnDeactivate() override {}
  void OnKeyPress(int16_t&) override {}
  void OnPaint() override {}
  TResult OnReceive() override {
    std::string Text;
    Control->GetReceiveBuffer(Text);
    Bytes += Text.size();
    return TResult::Ok;
  }
  TResult OnUserListHTML() override {
    std::string Text;
    Control->GetUserListHTML(Text);
    Control->GetUserListString(Text);
    Bytes += Text.size();
    return TResult::Ok;
  }
};

class TScript {
 public:
  TManualPlatform Platform;
  TMurmo Murmo{Platform, "emoticons.example"};
  TReadingSink Sink;
  std::set<std::string> Keys{"8.6.4.2"};
  std::string Key = "8.6.4.2";
  std::string Written;  // client bytes not yet cut into frames
  int WrittenBy = 0;    // the socket (by creation count) they came from
  int KeyBy = 0;        // the socket Key was chosen for

  TScript() {
    Sink.Control = &Murmo;
    Murmo.ConnectEventSink(&Sink);
  }

  TScriptedSocket* Socket() { return Platform.LiveSockets() > 0 ? &Platform.Socket() : nullptr; }

  // Runs a timer the platform handed out, if it is enabled.
  void FireTimer(size_t Index) {
    if (Platform.Timers().empty()) return;
    TManualPlatform::Fire(*Platform.Timers()[Index % Platform.Timers().size()]);
  }

  void Connect() {
    FireTimer(0);
    TScriptedSocket* S = Socket();
    if (S != nullptr && S->Activating()) S->AcceptConnect();
  }

  void ServerSends(std::string_view Bytes) {
    TScriptedSocket* S = Socket();
    if (S != nullptr && S->Connected()) S->ServerSends(Bytes);
  }

  // A welcome announces the key the client answers with.
  void NoteKey(const std::string& Plain) {
    TVOQMessage Msg;
    try {
      Msg.FromString(Plain);
    } catch (const std::exception&) {
      return;
    }
    if (Msg.MessageType != mtWelcome) return;
    const size_t Comma = Msg.Data.find(',');
    if (Comma != std::string::npos) Keys.insert(Msg.Data.substr(0, Comma));
  }

  void SendPlain(const std::string& Plain, bool UseNewKey) {
    if (Platform.SocketsCreated() != KeyBy) {  // a new connection starts under the placeholder
      Key = "8.6.4.2";
      KeyBy = Platform.SocketsCreated();
    }
    const std::string Wire = VOQEncrypt(Plain, Key);
    NoteKey(Plain);
    if (UseNewKey && Keys.size() > 1) Key = *Keys.rbegin();
    ServerSends(Wire + '\0');
  }

  // Every frame the client wrote deciphers under a key it was given and parses.
  void CheckWritten() {
    TScriptedSocket* S = Socket();
    if (S == nullptr) return;
    if (Platform.SocketsCreated() != WrittenBy) {  // a new connection: a new byte stream
      Written.clear();
      WrittenBy = Platform.SocketsCreated();
    }
    Written += S->ClientWrote();
    size_t Start = 0;
    for (size_t End; (End = Written.find('\0', Start)) != std::string::npos; Start = End + 1) {
      const std::string Frame = Written.substr(Start, End - Start);
      bool Parsed = false;
      for (const std::string& Candidate : Keys) {
        try {
          const TVOQMessage Msg = TVOQMessage::CreateFromEncryptedString(Frame, Candidate);
          if (Msg.MessageType != 0) {
            Parsed = true;
            break;
          }
        } catch (const std::exception&) {
        }
      }
      Check(Parsed, "every frame the client writes deciphers and parses", Frame);
    }
    Written.erase(0, Start);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool Loaded = (LoadProfanityList(), true);
  (void)Loaded;
  fuzz::TInput In(Data, Size);
  TScript Script;
  Check(Script.Murmo.SetInputs(Inputs) == TResult::Ok, "the launcher string is taken");
  Script.Connect();

  for (int Step = 0; Step < 256 && !In.Empty(); ++Step) {
    const uint8_t Op = In.Byte();
    switch (Op % 10) {
      case 0:
      case 1:
        Script.ServerSends(In.Text());
        break;
      case 2:
      case 3:
        Script.SendPlain(std::string(In.Text()), (Op & 0x10) != 0);
        break;
      case 4:
      case 5: {  // a well-formed message of any type, sequencing and channel
        TVOQMessage Msg;
        Msg.MessageType = static_cast<uint8_t>(1 + In.Byte() % MaxMessageType);
        const uint8_t Form = In.Byte();
        Msg.SequenceType = static_cast<TSequenceType>(1 + Form % 3);
        Msg.SequenceNumber = static_cast<int32_t>(In.Long());
        if (Form & 0x80) Msg.SequenceNumber %= 200;
        Msg.Channel = Channels[(Form >> 2) % 5];
        if (Msg.Channel < 0) Msg.Channel = static_cast<int32_t>(In.Long() & 0x7FFFFFFF);
        Msg.Data = std::string(In.Text());
        Script.SendPlain(Msg.ToString(), (Form & 0x40) != 0);
        break;
      }
      case 6: {
        TScriptedSocket* S = Script.Socket();
        if (S != nullptr) S->MaxReadChunk = In.Byte();
        break;
      }
      case 7:
        Script.Platform.AdvanceTicks(In.Long() % 120000);
        Script.FireTimer(In.Byte());
        break;
      case 8:
        Script.Murmo.Send(std::string(In.Text(512)));
        break;
      case 9: {
        const uint8_t What = In.Byte();
        TScriptedSocket* S = Script.Socket();
        if (What % 4 == 0 && S != nullptr && S->Connected()) S->ServerCloses();
        if (What % 4 == 1) Script.Murmo.SetInputs(std::string(In.Text(256)));
        if (What % 4 == 2 && S != nullptr) S->RaiseError(TErrorEvent::eeReceive, 10054, false);
        Script.Key = "8.6.4.2";
        Script.Connect();
        break;
      }
    }
    Script.CheckWritten();
  }
  std::string Text;
  Script.Murmo.GetUserListString(Text);
  Script.Murmo.Destroy();
  return 0;
}

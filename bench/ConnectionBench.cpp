// Connection manager: received chat frames per second through the whole read path (cutting the
// buffer, deciphering, parsing, the channel filter, the receive queue, handing on to OnMessage),
// driven by the test kit's scripted socket. Argument: bytes per read (0: the whole buffer in one
// read).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "connection/VOQClient.h"
#include "testkit/ManualPlatform.h"
#include "users/VOQLocalUser.h"

namespace murmo {
namespace {

// Each timed iteration pushes one buffer holding this many frames, and the loss check and every
// rate below are scaled by it.
constexpr int FramesPerBuffer = 10000;
// The welcome reports this address, and every later frame in both directions is enciphered under
// it.
constexpr const char* ReportedAddress = "192.168.100.200";

// Takes Data by value and moves it in, so callers' temporaries are not copied a second time.
TVOQMessage ServerMessage(uint8_t Type, std::string Data) {
  TVOQMessage Msg(Type, 5);
  Msg.Data = std::move(Data);
  return Msg;
}

void BM_ReceiveChatFrames(benchmark::State& State) {
  testkit::TManualPlatform Platform;
  TVOQLocalUser User;
  User.Name = "ann7";
  User.DisplayName = "Ann";
  User.Channel = 5;
  TVOQClientForm Form(Platform);
  Form.LocalUser = &User;
  int64_t Delivered = 0;
  Form.OnMessage = [&Delivered](TVOQClientForm&, const TVOQMessage&) { ++Delivered; };

  // Fires the connect timer by hand, then lets the scripted socket accept. The welcome goes under
  // the placeholder key, and the client list goes under the address it announced.
  Form.ScheduleConnect("chat.test", 10255, 10);
  testkit::TManualPlatform::Fire(*Form.tmConnect);
  testkit::TScriptedSocket& Socket = Platform.Socket();
  Socket.AcceptConnect();
  Socket.ServerSends(ServerMessage(mtWelcome, std::string(ReportedAddress) + ",1")
                         .ToEncrytedString(TVOQClientForm::PlaceholderKey) +
                     '\0');
  Socket.ServerSends(ServerMessage(mtClientList, "bob9,Bob,U,,3,D,,-100,,10.9.9.9,-1,0,,,5")
                         .ToEncrytedString(ReportedAddress) +
                     '\0');
  if (!Form.LoggedIn) {
    State.SkipWithError("login failed");
    return;
  }

  std::string Buffer;
  for (int I = 0; I < FramesPerBuffer; ++I) {
    TVOQMessage Chat = ServerMessage(
        mtChatLine, "Bob,good game everyone, see you at the next table " + std::to_string(I));
    Chat.SequenceNumber = I + 1;
    Buffer += Chat.ToEncrytedString(ReportedAddress);
    Buffer += '\0';
  }
  Socket.MaxReadChunk = static_cast<size_t>(State.range(0));

  // Reset after the handshake, so only chat frames sent in the timed loop are counted.
  Delivered = 0;
  for (auto _ : State) Socket.ServerSends(Buffer);
  const int64_t Frames = static_cast<int64_t>(State.iterations()) * FramesPerBuffer;
  // With 3 iterations, Delivered must reach 3 × 10000 = 30000.
  if (Delivered != Frames) State.SkipWithError("frames were lost");
  State.SetItemsProcessed(Frames);
  // The bytes include each frame's terminator.
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Buffer.size()));
  State.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(Frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiveChatFrames)->Arg(0)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace murmo

// The soak: murmo-server with 200 simulated clients in four rooms that chat, leave and join again,
// plus three murmo-host controls logged in among them, for MURMO_SOAK_SECONDS (see SoakSeconds).
// Checks: no process dies, every control keeps showing the room's chat, each control answers a
// command within a second throughout, the server and the controls exit cleanly (under
// AddressSanitizer that includes LeakSanitizer's verdict), and resident memory after the first
// minute stays flat. Prints the figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "HostChild.h"
#include "HostileKit.h"
#include "ServerTestKit.h"
#include "protocol/VOQMessage.h"
#include "protocol/voqencryption.h"

namespace murmo::hostile {
namespace {

using test::TServerProcess;
using test::TTestClient;

constexpr const char* Address = "127.0.0.120";
constexpr int Clients = 200;
constexpr int Rooms = 4;

// MURMO_SOAK_SECONDS, else 120 s (60 s under AddressSanitizer, where the run is there for the leak
// check at exit and every process is several times slower).
int SoakSeconds() {
  if (const char* Text = std::getenv("MURMO_SOAK_SECONDS")) return std::max(10, std::atoi(Text));
  return Sanitized ? 60 : 120;
}

// One simulated client on a non-blocking socket: joins, says a line now and then, leaves.
struct TSoakClient {
  int Fd = -1;
  std::string Name;
  int32_t Room = 1;
  std::string Key;
  std::string Buffer;
  int32_t Seq = 1;
  bool LoggedIn = false;
  uint64_t Frames = 0;
  TClock::time_point NextAction;

  void Open() {
    TRawPeer Peer(Address);
    Fd = Peer.Fd;
    Peer.Fd = -1;  // taken over
    fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL) | O_NONBLOCK);
    Key.clear();
    Buffer.clear();
    Seq = 1;
    LoggedIn = false;
  }
  void Close() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
  void Write(uint8_t Type, const std::string& Data) {
    TVOQMessage Msg(Type, Room);
    Msg.Data = Data;
    if (Msg.SequenceType == stSequenced) Msg.SequenceNumber = Seq++;
    const std::string Frame = Msg.ToEncrytedString(Key) + '\0';
    (void)::send(Fd, Frame.data(), Frame.size(), MSG_NOSIGNAL);  // a full socket drops the line
  }
  // Takes what arrived; the welcome gives the key and triggers the login.
  bool Pump() {
    char Chunk[65536];
    for (;;) {
      const ssize_t N = ::recv(Fd, Chunk, sizeof Chunk, 0);
      if (N == 0) return false;
      if (N < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      Buffer.append(Chunk, static_cast<size_t>(N));
      size_t Start = 0;
      for (size_t End; (End = Buffer.find('\0', Start)) != std::string::npos; Start = End + 1) {
        ++Frames;
        if (Key.empty()) {
          const TVOQMessage Welcome =
              TVOQMessage::CreateFromEncryptedString(Buffer.substr(Start, End - Start), "8.6.4.2");
          Key = Welcome.Data.substr(0, Welcome.Data.find(','));
          Write(mtLogin, TTestClient::LoginData(Name, Name, Room));
          LoggedIn = true;
        }
      }
      Buffer.erase(0, Start);
    }
  }
};

struct TSample {
  int Second;
  long ServerKiB;
  long HostKiB[3];
};

TEST(Soak, TwoHundredClientsAndThreeControls) {
  const int Seconds = SoakSeconds();
  MeasurableChildren();
  TServerProcess Server({"--listen", Address, "--log-level", "warn"});
  for (const auto Deadline = TClock::now() + 5s; TClock::now() < Deadline;) {
    TRawPeer Try(Address);
    if (Try.Connected) break;
    ::poll(nullptr, 0, 20);  // the child is still starting: retry the connect
  }

  std::vector<std::unique_ptr<THost>> Hosts;
  for (int I = 0; I < 3; ++I) {
    Hosts.push_back(std::make_unique<THost>());
    Hosts.back()->Command(
        {{"put", "Inputs"},
         {"value", "Host" + std::to_string(I) + ";host" + std::to_string(I) + ";" + Address + ";" +
                       std::to_string(1 + I % Rooms) + ";3;TD;2;Gold"}});
    ASSERT_TRUE(Hosts.back()->WaitReceive("Connected.", 10s)) << "control " << I << " logs in";
  }

  std::mt19937 Random(2024);
  std::vector<TSoakClient> Simulated(Clients);
  const auto Begin = TClock::now();
  for (int I = 0; I < Clients; ++I) {
    Simulated[I].Name = "soak" + std::to_string(I);
    Simulated[I].Room = 1 + I % Rooms;
    Simulated[I].Open();
    Simulated[I].NextAction = Begin + std::chrono::milliseconds(Random() % 3000);
  }

  uint64_t LinesSent = 0, Departures = 0, HostLines[3] = {0, 0, 0}, HostTyped = 0;
  std::vector<TSample> Samples;
  auto NextSample = Begin;
  auto NextTyping = Begin + 1s;
  const auto End = Begin + std::chrono::seconds(Seconds);
  std::vector<pollfd> Polls;
  while (TClock::now() < End) {
    Polls.clear();
    for (const TSoakClient& C : Simulated) Polls.push_back({C.Fd, POLLIN, 0});
    ::poll(Polls.data(), Polls.size(), 20);  // the simulated clients' event loop
    const auto Now = TClock::now();
    for (TSoakClient& C : Simulated) {
      if (!C.Pump()) {
        ADD_FAILURE() << C.Name << " was disconnected by the server";
        C.Close();
        C.Open();
        continue;
      }
      if (!C.LoggedIn || Now < C.NextAction) continue;
      const unsigned Dice = Random() % 100;
      if (Dice < 3) {  // leaves and joins again at once
        C.Write(mtLogoff, "");
        C.Close();
        C.Open();
        ++Departures;
      } else {
        C.Write(mtChatLine,
                C.Name + ",soak-line-" + std::to_string(LinesSent) + " :) www.example.com");
        ++LinesSent;
      }
      C.NextAction = Now + std::chrono::milliseconds(1000 + Random() % 3000);
    }
    for (int I = 0; I < 3; ++I) {
      while (const auto Line = Hosts[I]->Next(0ms))
        if (Line->value("event", "") == "OnReceive" &&
            Line->value("ReceiveBuffer", "").find("soak-line-") != std::string::npos)
          ++HostLines[I];
    }
    if (Now >= NextTyping) {  // each control types a line and answers a command within a second
      for (int I = 0; I < 3; ++I) {
        Hosts[I]->Command({{"call", "Send"}, {"value", "typed by control " + std::to_string(I)}});
        EXPECT_TRUE(Hosts[I]->WaitFor(
            [&](const json& Line) {
              if (Line.value("event", "") == "OnReceive" &&
                  Line.value("ReceiveBuffer", "").find("soak-line-") != std::string::npos)
                ++HostLines[I];
              return Line.contains("ok") || Line.contains("error");
            },
            1s))
            << "control " << I << " answers within a second";
        ++HostTyped;
      }
      NextTyping = Now + 5s;
    }
    if (Now >= NextSample) {
      TSample S{
          static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(Now - Begin).count()),
          Server.ResidentKiB(),
          {}};
      for (int I = 0; I < 3; ++I) S.HostKiB[I] = ResidentKiB(Hosts[I]->Pid());
      ASSERT_GT(S.ServerKiB, 0) << "murmo-server is gone";
      for (int I = 0; I < 3; ++I) ASSERT_GT(S.HostKiB[I], 0) << "murmo-host " << I << " is gone";
      Samples.push_back(S);
      NextSample = Now + 5s;
    }
  }

  uint64_t Frames = 0;
  for (TSoakClient& C : Simulated) {
    Frames += C.Frames;
    C.Close();
  }
  std::printf(
      "soak %d s: %d clients, %llu lines sent, %llu frames received, %llu leave-and-join, "
      "controls showed %llu/%llu/%llu lines and typed %llu\n",
      Seconds, Clients, static_cast<unsigned long long>(LinesSent),
      static_cast<unsigned long long>(Frames), static_cast<unsigned long long>(Departures),
      static_cast<unsigned long long>(HostLines[0]), static_cast<unsigned long long>(HostLines[1]),
      static_cast<unsigned long long>(HostLines[2]), static_cast<unsigned long long>(HostTyped));
  for (const TSample& S : Samples)
    std::printf("  t=%3d s  server %6ld KiB  controls %6ld %6ld %6ld KiB\n", S.Second, S.ServerKiB,
                S.HostKiB[0], S.HostKiB[1], S.HostKiB[2]);
  for (int I = 0; I < 3; ++I)
    EXPECT_GT(HostLines[I], 0u) << "control " << I << " shows the room's chat";

  // Flat after the first minute (after the first half when the soak is shorter than two minutes):
  // the highest sample of the last third is within 2 MiB (plus 5 %) of the highest sample of the
  // settled start.
  const int Settle = std::min(60, Seconds / 2);
  const auto Highest = [&](int From, int To, auto Of) {
    long Max = 0;
    for (const TSample& S : Samples)
      if (S.Second >= From && S.Second <= To) Max = std::max(Max, Of(S));
    return Max;
  };
  const int LastThird = Seconds - Seconds / 3;
  const auto CheckFlat = [&](const char* Who, auto Of) {
    const long Early = Highest(Settle, Settle + 15, Of);
    const long Late = Highest(LastThird, Seconds, Of);
    std::printf("%s: %ld KiB at %d-%d s, %ld KiB at %d-%d s\n", Who, Early, Settle, Settle + 15,
                Late, LastThird, Seconds);
    EXPECT_LE(Late, Early + 2048 + Early / 20) << Who << " memory grew after the first minute";
  };
  CheckFlat("murmo-server", [](const TSample& S) { return S.ServerKiB; });
  for (int I = 0; I < 3; ++I)
    CheckFlat(("murmo-host " + std::to_string(I)).c_str(),
              [I](const TSample& S) { return S.HostKiB[I]; });

  for (auto& Host : Hosts) EXPECT_EQ(Host->Finish(), 0) << "a control exits cleanly";
  EXPECT_EQ(Server.Stop(SIGTERM), 0) << "the server exits cleanly";
}

}  // namespace
}  // namespace murmo::hostile

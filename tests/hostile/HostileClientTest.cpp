// Hostile clients against murmo-server (a child process on its own 127.0.0.N): garbage, frames
// without terminators, one byte at a time, a close at every step of the handshake, a thousand RESET
// frames, resend requests for extreme numbers, 100,000 frames in one burst and a client that never
// reads. Every case runs its abuse twice and then checks that the server answers a newcomer within
// a second, relays a line sent after the abuse, and that its memory after the second round is no
// higher than after the first (a flat line).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HostileKit.h"
#include "ServerTestKit.h"
#include "protocol/VOQMessage.h"
#include "protocol/voqencryption.h"

namespace murmo::hostile {
namespace {

using namespace std::chrono_literals;
using test::TServerProcess;
using test::TTestClient;

constexpr int32_t Room = 5;

// The key a raw connection gets: the address in the welcome, its first frame.
std::string ReadWelcomeKey(TRawPeer& Peer) {
  std::string Buffer;
  const auto Deadline = TClock::now() + 2s;
  while (Buffer.find('\0') == std::string::npos && TClock::now() < Deadline && !Peer.Ended)
    Buffer += Peer.Read(100ms);
  const size_t End = Buffer.find('\0');
  if (End == std::string::npos) return {};
  const TVOQMessage Welcome =
      TVOQMessage::CreateFromEncryptedString(Buffer.substr(0, End), "8.6.4.2");
  return Welcome.Data.substr(0, Welcome.Data.find(','));
}

std::string Frame(uint8_t Type, const std::string& Data, int32_t Seq, const std::string& Key,
                  int32_t InRoom = Room) {
  TVOQMessage Msg(Type, InRoom);
  Msg.Data = Data;
  if (Msg.SequenceType == stSequenced) Msg.SequenceNumber = Seq;
  return Msg.ToEncrytedString(Key) + '\0';
}

// A client logged in over a raw socket that keeps up with a burst: frames are cut by position (no
// copying of the rest) and deciphered one by one.
class TFastReader {
 public:
  TFastReader(const std::string& Address, const std::string& Name, int32_t InRoom)
      : Peer(Address), Room(InRoom) {
    Key = ReadWelcomeKey(Peer);
    Peer.Write(Frame(mtLogin, TTestClient::LoginData(Name, Name, InRoom), 1, Key, InRoom));
    while (!Peer.Ended && Next(5s).MessageType != mtClientList) {
    }
  }
  // The chat lines Prefix + From ... Prefix + (From + Count - 1) of this client, numbered and
  // enciphered, ready to be written in one go.
  std::string Lines(const std::string& Prefix, int From, int Count) {
    std::string Bytes;
    Bytes.reserve(static_cast<size_t>(Count) * (2 * Prefix.size() + 40));
    for (int I = From; I < From + Count; ++I)
      Bytes += Frame(mtChatLine, Prefix + std::to_string(I), ++Seq, Key, Room);
    return Bytes;
  }
  // Writes Bytes (blocking; may run on another thread than the reading).
  bool Write(std::string_view Bytes) { return Peer.Write(Bytes); }
  // Counts the chat lines Prefix + "0", Prefix + "1", ... arriving in order, until Count of them
  // have come (counting on from earlier calls); stops at the deadline, the end of the connection or
  // a line out of order. Returns the number counted so far.
  int CountLines(const std::string& Prefix, int Count, std::chrono::seconds Limit) {
    const auto Deadline = TClock::now() + Limit;
    while (Counted < Count && TClock::now() < Deadline) {
      const TVOQMessage Msg = Next(10s);
      if (Msg.MessageType == 0) break;
      if (Msg.MessageType != mtChatLine) continue;
      if (Msg.Data != Prefix + std::to_string(Counted)) break;
      ++Counted;
    }
    return Counted;
  }

 private:
  // The next frame deciphered; an empty message at the deadline or the end.
  TVOQMessage Next(std::chrono::milliseconds Limit) {
    const auto Deadline = TClock::now() + Limit;
    for (;;) {
      const size_t End = Buffer.find('\0', Start);
      if (End != std::string::npos) {
        const std::string_view Text = std::string_view(Buffer).substr(Start, End - Start);
        Start = End + 1;
        return TVOQMessage::CreateFromEncryptedString(Text, Key);
      }
      Buffer.erase(0, Start);
      Start = 0;
      if (Peer.Ended || TClock::now() >= Deadline) return {};
      Buffer += Peer.Read(std::chrono::milliseconds(100), 1 << 20);
    }
  }

  TRawPeer Peer;
  int32_t Room;
  int32_t Seq = 1;
  int Counted = 0;
  std::string Key;
  std::string Buffer;
  size_t Start = 0;
};

class HostileClients : public ::testing::Test {
 protected:
  void Start(const std::string& ServerAddress) {
    MeasurableChildren();
    Address = ServerAddress;
    Server = std::make_unique<TServerProcess>(
        std::vector<std::string>{"--listen", Address, "--flood-limit", "0", "--log-level", "warn"});
    ASSERT_TRUE(Server->Running());
    // The server is up once a client gets in.
    const auto Deadline = TClock::now() + 5s;
    while (TClock::now() < Deadline) {
      TRawPeer Try(Address);
      if (Try.Connected) break;
      ::poll(nullptr, 0, 20);  // the child is still starting: retry the connect
    }
    Watcher.Join(Address, "watch1", "Watcher", Room);
    StartKiB = ResidentKiB(Server->Pid());
  }

  void TearDown() override {
    if (Server) {
      EXPECT_EQ(Server->Stop(SIGTERM), 0);
    }
  }

  // Runs Abuse for the rounds of ExpectSurvivesRounds, checking after each that the server is
  // responsive and that its memory comes back to a flat line.
  void Survives(const std::function<void()>& Abuse, long SlackKiB = 4096) {
    ExpectSurvivesRounds(
        "server", Server->Pid(), StartKiB, Abuse, [this](int Round) { ExpectResponsive(Round); },
        SlowestReplyMs, SlackKiB);
  }

  // The watcher's line sent after the abuse reaches a newcomer (once the server has worked through
  // what came before it, bounded), and then an operator command is answered within a second.
  void ExpectResponsive(int Round) {
    const std::string Name = "probe" + std::to_string(++Probes);
    TTestClient Probe;
    Probe.Join(Address, Name, Name, Room);
    Watcher.Send(mtChatLine, "Watcher,after the abuse " + Name);
    for (;;) {
      const TVOQMessage Line = Probe.WaitFor(mtChatLine, 60s);
      if (Line.MessageType == 0 || Line.Data == "Watcher,after the abuse " + Name) break;
    }
    const auto Begin = TClock::now();
    Server->WriteStdin("who " + std::to_string(Room) + "\n");
    EXPECT_TRUE(Server->WaitForOutput("  " + Name + " (" + Name + ")", 1s))
        << "an operator command answered within a second after round " << Round;
    SlowestReplyMs = std::max<long>(
        SlowestReplyMs,
        std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Begin).count());
  }

  std::string Address;
  std::unique_ptr<TServerProcess> Server;
  TTestClient Watcher;
  long StartKiB = 0;
  long SlowestReplyMs = 0;
  int Probes = 0;
};

TEST_F(HostileClients, Garbage) {
  Start("127.0.0.110");
  std::mt19937 Random(7);
  Survives([&] {
    for (int Peer = 0; Peer < 4; ++Peer) {
      TRawPeer Raw(Address);
      std::string Bytes(256 * 1024, '\0');
      for (char& C : Bytes) C = static_cast<char>(Random() % 4 == 0 ? 0 : Random());
      Raw.Write(Bytes);
      EXPECT_TRUE(Raw.WaitEnded(5s)) << "a peer sending nothing but garbage is cut off";
    }
  });
}

TEST_F(HostileClients, FramesWithoutTerminators) {
  Start("127.0.0.111");
  int Round = 0;
  Survives([&] {
    TTestClient Abuser;
    const std::string Name = "junk" + std::to_string(++Round);
    Abuser.Join(Address, Name, Name, Room);
    const std::string Chunk(1 << 20, 'A');
    long Peak = 0;
    for (int MiB = 0; MiB < 100; ++MiB) {
      Abuser.SendRaw(Chunk);
      if (MiB % 4 == 0) Peak = std::max(Peak, ResidentKiB(Server->Pid()));
    }
    Abuser.SendRaw(std::string(1, '\0'));
    Peak = std::max(Peak, ResidentKiB(Server->Pid()));
    EXPECT_LT(Peak, MemoryCeilingKiB(StartKiB)) << "100 MiB without a terminator";
    // The frame after the junk is relayed.
    Abuser.Send(mtChatLine, Name + ",after the junk");
    for (;;) {
      const TVOQMessage Line = Watcher.WaitFor(mtChatLine, 2s);
      if (Line.MessageType == 0 || Line.Data == Name + ",after the junk") break;
    }
  });
}

TEST_F(HostileClients, OneByteAtATime) {
  Start("127.0.0.112");
  int Round = 0;
  Survives([&] {
    TRawPeer Raw(Address);
    const std::string Key = ReadWelcomeKey(Raw);
    ASSERT_FALSE(Key.empty());
    const std::string Name = "slow" + std::to_string(++Round);
    const std::string Bytes = Frame(mtLogin, TTestClient::LoginData(Name, Name, Room), 1, Key) +
                              Frame(mtChatLine, Name + ",one byte at a time", 2, Key);
    for (const char C : Bytes) ASSERT_TRUE(Raw.Write(std::string_view(&C, 1)));
    for (;;) {
      const TVOQMessage Line = Watcher.WaitFor(mtChatLine, 2s);
      if (Line.MessageType == 0 || Line.Data == Name + ",one byte at a time") break;
    }
  });
}

TEST_F(HostileClients, CloseAtEveryStepOfTheHandshake) {
  Start("127.0.0.113");
  int Count = 0;
  Survives([&] {
    for (int Step = 0; Step < 6; ++Step) {
      for (int Repeat = 0; Repeat < 10; ++Repeat) {
        TRawPeer Raw(Address);
        if (Step == 0) continue;  // closed before the welcome was read
        const std::string Key = ReadWelcomeKey(Raw);
        if (Step == 1) continue;  // closed after the welcome
        const std::string Name = "step" + std::to_string(++Count);
        const std::string Login = Frame(mtLogin, TTestClient::LoginData(Name, Name, Room), 1, Key);
        if (Step == 2) {  // closed in the middle of the login frame
          Raw.Write(Login.substr(0, Login.size() / 2));
          continue;
        }
        Raw.Write(Login);
        if (Step == 3) continue;  // closed before the user list came
        Raw.Read(1s);
        if (Step == 4) continue;  // closed after the list
        const std::string Line = Frame(mtChatLine, Name + ",bye", 2, Key);
        Raw.Write(Line.substr(0, Line.size() - 3));  // closed in the middle of a chat line
      }
    }
  });
}

TEST_F(HostileClients, AThousandResetFrames) {
  Start("127.0.0.114");
  int Round = 0;
  Survives([&] {
    TTestClient Abuser;
    const std::string Name = "reset" + std::to_string(++Round);
    Abuser.Join(Address, Name, Name, Room);
    std::string Resets;
    for (int I = 0; I < 1000; ++I) Resets += std::string("RESET") + '\0';
    Abuser.SendRaw(Resets);
    EXPECT_TRUE(Abuser.WaitClosed(5s)) << "RESET is not a client's frame: the flood is cut off";
  });
}

TEST_F(HostileClients, ResendRequestsForExtremeNumbers) {
  Start("127.0.0.115");
  int Round = 0;
  Survives([&] {
    TTestClient Abuser;
    const std::string Name = "resend" + std::to_string(++Round);
    Abuser.Join(Address, Name, Name, Room);
    for (int I = 0; I < 50; ++I) Watcher.Send(mtChatLine, "Watcher,kept line " + std::to_string(I));
    for (const char* Number :
         {"0", "1", "-1", "50", "51", "100", "101", "2147483647", "-2147483648", "2147483648",
          "-2147483649", "99999999999", "", "x", " 5", "+5"})
      Abuser.Send(mtResendRequest, Number);
    Abuser.Send(mtChatLine, Name + ",after the requests");
    for (;;) {
      const TVOQMessage Line = Watcher.WaitFor(mtChatLine, 2s);
      if (Line.MessageType == 0 || Line.Data == Name + ",after the requests") break;
    }
  });
}

TEST_F(HostileClients, HundredThousandFramesInOneBurst) {
  Start("127.0.0.116");
  int Round = 0;
  Survives([&] {
    // In a room of their own, so the watcher (which reads only when asked) is not flooded. Every
    // line also comes back to its sender, which reads it too (a client that does not read is
    // dropped, see APeerThatNeverReads).
    constexpr int32_t BurstRoom = 6;
    constexpr int Lines = 100000;
    const std::string Name = "burst" + std::to_string(++Round);
    TFastReader Reader(Address, "reader" + std::to_string(Round), BurstRoom);
    TFastReader Abuser(Address, Name, BurstRoom);
    const std::string Burst = Abuser.Lines(Name + ",line ", 0, Lines);
    std::thread Writer([&] { Abuser.Write(Burst); });
    std::atomic<int> Echoed{0};
    std::thread Echo([&] { Echoed = Abuser.CountLines(Name + ",line ", Lines, 120s); });
    const int Received = Reader.CountLines(Name + ",line ", Lines, 120s);
    Writer.join();
    Echo.join();
    EXPECT_EQ(Received, Lines) << "every line of the burst arrives, in order";
    EXPECT_EQ(Echoed.load(), Lines) << "and comes back to its sender";
  });
}

TEST_F(HostileClients, APeerThatNeverReads) {
  Start("127.0.0.117");
  int Round = 0;
  Survives([&] {
    // In a room of their own: 40 MiB of chat that the sleeper never takes, more than the kernel's
    // buffers hold. The server must drop the sleeper rather than queue it all, and keep serving the
    // others, who read (the talker writes a batch, then both take it in).
    constexpr int32_t SleepRoom = 7;
    TTestClient Sleeper;
    const std::string Name = "sleeper" + std::to_string(++Round);
    Sleeper.Join(Address, Name, Name, SleepRoom);
    TFastReader Reader(Address, "r" + Name, SleepRoom);
    TFastReader Talker(Address, "t" + Name, SleepRoom);
    constexpr int Lines = 10000, Batch = 50;
    const std::string Prefix = "t" + Name + "," + std::string(2000, 'z');
    for (int Sent = Batch; Sent <= Lines; Sent += Batch) {
      ASSERT_TRUE(Talker.Write(Talker.Lines(Prefix, Sent - Batch, Batch)));
      if (Reader.CountLines(Prefix, Sent, 30s) != Sent ||
          Talker.CountLines(Prefix, Sent, 30s) != Sent)
        break;
    }
    EXPECT_EQ(Reader.CountLines(Prefix, Lines, 1s), Lines) << "a reading client gets everything";
    EXPECT_EQ(Talker.CountLines(Prefix, Lines, 1s), Lines);
    EXPECT_TRUE(Sleeper.WaitClosed(30s)) << "the client that never reads is dropped";
  });
}

}  // namespace
}  // namespace murmo::hostile

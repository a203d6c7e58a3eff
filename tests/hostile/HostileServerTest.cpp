// A hostile chat server against murmo-host (a child process driven through its JSON lines):
// garbage, frames without terminators, one byte at a time, a close at every step of the handshake,
// a thousand RESET frames, resend requests for extreme numbers, 100,000 frames in one burst and a
// server that never reads. Every case runs its abuse twice and then checks that the host answers a
// command within a second, shows a chat line sent after the abuse, and that its memory after the
// second round is no higher than after the first.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HostChild.h"
#include "HostileKit.h"
#include "protocol/VOQMessage.h"
#include "protocol/voqencryption.h"

namespace murmo::hostile {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The chat server side: listens on Address:10255, accepts one client at a time, writes frames and
// raw bytes (blocking, TCP_NODELAY) and reads the client's frames with bounded waits.
class THostileServer {
 public:
  explicit THostileServer(const std::string& Address) {
    Listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int One = 1;
    setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
    sockaddr_in At{};
    At.sin_family = AF_INET;
    At.sin_port = htons(10255);
    inet_pton(AF_INET, Address.c_str(), &At.sin_addr);
    if (::bind(Listener, reinterpret_cast<sockaddr*>(&At), sizeof At) != 0 ||
        ::listen(Listener, 16) != 0)
      throw std::runtime_error("cannot listen on " + Address);
  }
  ~THostileServer() {
    Drop();
    ::close(Listener);
  }
  THostileServer(const THostileServer&) = delete;
  THostileServer& operator=(const THostileServer&) = delete;

  bool Accept(std::chrono::milliseconds Limit = 5s) {
    Drop();
    pollfd P{Listener, POLLIN, 0};
    if (::poll(&P, 1, static_cast<int>(Limit.count())) <= 0) return false;
    sockaddr_in From{};
    socklen_t Size = sizeof From;
    Conn = ::accept(Listener, reinterpret_cast<sockaddr*>(&From), &Size);
    const int One = 1;
    setsockopt(Conn, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
    char Text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &From.sin_addr, Text, sizeof Text);
    ClientAddress = Text;
    Key = "8.6.4.2";
    return Conn >= 0;
  }
  void Drop() {
    if (Conn >= 0) ::close(Conn);
    Conn = -1;
    Incoming.clear();
  }
  bool Write(std::string_view Bytes) {
    while (!Bytes.empty()) {
      const ssize_t N = ::send(Conn, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) return false;
      Bytes.remove_prefix(static_cast<size_t>(N));
    }
    return true;
  }
  std::string Frame(uint8_t Type, const std::string& Data) {
    TVOQMessage Msg(Type, 5);
    Msg.Data = Data;
    Msg.SequenceType = stUnsequenced;
    return Msg.ToEncrytedString(Key) + '\0';
  }
  bool Send(uint8_t Type, const std::string& Data) { return Write(Frame(Type, Data)); }
  void Welcome() {
    Send(mtWelcome, ClientAddress + ",1");
    Key = ClientAddress;
  }
  // The next frame the client wrote, deciphered; nothing at the deadline or the end.
  std::optional<TVOQMessage> Read(std::chrono::milliseconds Limit = 5s) {
    const auto Deadline = TClock::now() + Limit;
    for (;;) {
      const size_t End = Incoming.find('\0');
      if (End != std::string::npos) {
        const std::string Frame = Incoming.substr(0, End);
        Incoming.erase(0, End + 1);
        return TVOQMessage::CreateFromEncryptedString(Frame, Key);
      }
      const auto Left =
          std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now());
      if (Left.count() <= 0) return std::nullopt;
      pollfd P{Conn, POLLIN, 0};
      if (::poll(&P, 1, static_cast<int>(Left.count())) <= 0) continue;
      char Chunk[65536];
      const ssize_t N = ::recv(Conn, Chunk, sizeof Chunk, 0);
      if (N <= 0) return std::nullopt;
      Incoming.append(Chunk, static_cast<size_t>(N));
    }
  }
  std::string Key = "8.6.4.2";
  std::string ClientAddress;

 private:
  int Listener = -1;
  int Conn = -1;
  std::string Incoming;
};

std::string User(const std::string& Name, const std::string& DisplayName) {
  return Name + "," + DisplayName + ",C,,1,D,,-100,,127.0.0.1,0,0,,0-x,5";
}

class HostileServer : public ::testing::Test {
 protected:
  void Start(const std::string& ServerAddress) {
    MeasurableChildren();
    Address = ServerAddress;
    Server = std::make_unique<THostileServer>(Address);
    Host = std::make_unique<THost>();
    LogIn();
    StartKiB = ResidentKiB(Host->Pid());
  }
  void TearDown() override {
    if (Host) {
      EXPECT_EQ(Host->Finish(), 0) << "murmo-host ends cleanly at the end of its input";
    }
  }

  // Puts the launcher string (a new connection) and runs the handshake up to "Connected.".
  void LogIn() {
    Host->Command({{"put", "Inputs"}, {"value", "Ann;ann01;" + Address + ";5;3;TD;2;Gold"}});
    ASSERT_TRUE(Server->Accept()) << "the host connects";
    Server->Welcome();
    const auto Login = Server->Read();
    ASSERT_TRUE(Login && Login->MessageType == mtLogin) << "the host logs in";
    Server->Send(mtClientList, User("ann01", "Ann") + ";" + User("bob7", "Bob"));
    ASSERT_TRUE(Host->WaitReceive("Connected.", 5s));
  }

  // Runs Abuse for the rounds of ExpectSurvivesRounds, checking after each that the host is
  // responsive and that its memory comes back to a flat line.
  void Survives(const std::function<void()>& Abuse, long SlackKiB = 4096) {
    ExpectSurvivesRounds(
        "host", Host->Pid(), StartKiB, Abuse, [this](int Round) { ExpectResponsive(Round); },
        SlowestReplyMs, SlackKiB);
  }

  // A chat line sent after the abuse is shown (once the host has worked through what came before
  // it, bounded), and then a command is answered within a second.
  void ExpectResponsive(int Round) {
    const std::string Tag = "after-abuse-" + std::to_string(++Lines);
    ASSERT_TRUE(Server->Send(mtChatLine, "Bob," + Tag));
    EXPECT_TRUE(Host->WaitReceive(Tag, 60s)) << "the line after round " << Round;
    const auto Begin = TClock::now();
    Host->Command({{"get", "Inputs"}});
    EXPECT_TRUE(
        Host->WaitFor([](const json& Line) { return Line.value("get", "") == "Inputs"; }, 1s))
        << "a command answered within a second after round " << Round;
    SlowestReplyMs = std::max<long>(
        SlowestReplyMs,
        std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Begin).count());
  }

  std::string Address;
  std::unique_ptr<THostileServer> Server;
  std::unique_ptr<THost> Host;
  long StartKiB = 0;
  long SlowestReplyMs = 0;
  int Lines = 0;
};

TEST_F(HostileServer, Garbage) {
  Start("127.0.0.100");
  std::mt19937 Random(11);
  Survives([&] {
    std::string Bytes(1 << 20, '\0');
    for (char& C : Bytes) C = static_cast<char>(Random() % 8 == 0 ? 0 : Random());
    ASSERT_TRUE(Server->Write(Bytes));
    // Hex digits with terminators: frames that look right and do not decipher.
    std::string Hexish;
    for (int I = 0; I < 20000; ++I) Hexish += "0123456789ABCDEF00" + std::string(1, '\0');
    ASSERT_TRUE(Server->Write(Hexish));
  });
}

TEST_F(HostileServer, FramesWithoutTerminators) {
  Start("127.0.0.101");
  Survives(
      [&] {
        const std::string Chunk(1 << 20, 'A');
        long Peak = 0;
        for (int MiB = 0; MiB < 100; ++MiB) {
          ASSERT_TRUE(Server->Write(Chunk));
          if (MiB % 4 == 0) Peak = std::max(Peak, ResidentKiB(Host->Pid()));
        }
        ASSERT_TRUE(Server->Write(std::string(1, '\0')));
        Peak = std::max(Peak, ResidentKiB(Host->Pid()));
        EXPECT_LT(Peak, MemoryCeilingKiB(StartKiB)) << "100 MiB without a terminator";
      },
      32 * 1024);  // the control holds at most one 16 MiB frame at a time
}

TEST_F(HostileServer, OneByteAtATime) {
  Start("127.0.0.102");
  int Round = 0;
  Survives([&] {
    const std::string Tag = "byte-by-byte-" + std::to_string(++Round);
    const std::string Bytes =
        Server->Frame(mtChatLine, "Bob," + Tag) + Server->Frame(mtChatLine, "Bob,second-" + Tag);
    for (const char C : Bytes) ASSERT_TRUE(Server->Write(std::string_view(&C, 1)));
    EXPECT_TRUE(Host->WaitReceive(Tag, 5s));
    EXPECT_TRUE(Host->WaitReceive("second-" + Tag, 5s));
  });
}

TEST_F(HostileServer, CloseAtEveryStepOfTheHandshake) {
  Start("127.0.0.103");
  Survives([&] {
    for (int Step = 0; Step < 4; ++Step) {
      for (int Repeat = 0; Repeat < 5; ++Repeat) {
        Host->Command({{"put", "Inputs"}, {"value", "Ann;ann01;" + Address + ";5;3;TD;2;Gold"}});
        ASSERT_TRUE(Server->Accept());
        if (Step >= 1) Server->Welcome();
        if (Step >= 2) (void)Server->Read(2s);
        if (Step >= 3) {  // half of the user list
          const std::string List = Server->Frame(mtClientList, User("ann01", "Ann"));
          Server->Write(List.substr(0, List.size() / 2));
        }
        Server->Drop();
        EXPECT_TRUE(Host->WaitReceive("disconnected.", 5s)) << "step " << Step;
      }
    }
    LogIn();  // a full handshake works afterwards
  });
}

TEST_F(HostileServer, AThousandResetFrames) {
  Start("127.0.0.104");
  Survives([&] {
    std::string Resets;
    for (int I = 0; I < 1000; ++I) Resets += std::string("RESET") + '\0';
    Server->Write(Resets);
    // A reset order: the host reconnects by itself, once.
    ASSERT_TRUE(Server->Accept(5s)) << "the host reconnects after RESET";
    Server->Welcome();
    const auto Login = Server->Read();
    ASSERT_TRUE(Login && Login->MessageType == mtLogin);
    Server->Send(mtClientList, User("ann01", "Ann") + ";" + User("bob7", "Bob"));
    ASSERT_TRUE(Host->WaitReceive("Connected.", 5s));
  });
}

TEST_F(HostileServer, ResendRequestsForExtremeNumbers) {
  Start("127.0.0.105");
  Survives([&] {
    for (int I = 0; I < 5; ++I) {
      Host->Command({{"call", "Send"}, {"value", "line " + std::to_string(I)}});
      Host->WaitFor([](const json& Line) { return Line.contains("ok") || Line.contains("error"); },
                    2s);
    }
    for (const char* Number : {"0", "1", "-1", "5", "100", "101", "2147483647", "-2147483648",
                               "2147483648", "99999999999", "", "x", " 5", "+5"})
      ASSERT_TRUE(Server->Send(mtResendRequest, Number));
    // Whatever the host resends is read and dropped; the connection must stay usable.
    while (Server->Read(200ms)) {
    }
  });
}

TEST_F(HostileServer, HundredThousandFramesInOneBurst) {
  Start("127.0.0.106");
  int Round = 0;
  Survives([&] {
    constexpr int Count = 100000;
    const std::string Tag = "burst" + std::to_string(++Round) + "-";
    std::string Burst;
    Burst.reserve(Count * 70);
    for (int I = 0; I < Count; ++I)
      Burst += Server->Frame(mtChatLine, "Bob," + Tag + std::to_string(I));
    std::thread Writer([&] { Server->Write(Burst); });
    // Every line is shown, in order.
    int Next = 0;
    const auto Deadline = TClock::now() + 180s;
    while (Next < Count && TClock::now() < Deadline) {
      const auto Line = Host->Next(10s);
      if (!Line) break;
      if (Line->value("event", "") != "OnReceive") continue;
      const std::string Shown = Line->value("ReceiveBuffer", "");
      for (size_t At = Shown.find(Tag); At != std::string::npos; At = Shown.find(Tag, At + 1)) {
        const size_t Digits = At + Tag.size();
        const std::string Number =
            Shown.substr(Digits, Shown.find_first_not_of("0123456789", Digits) - Digits);
        EXPECT_EQ(Number, std::to_string(Next)) << "lines out of order";
        ++Next;
      }
    }
    Writer.join();
    EXPECT_EQ(Next, Count) << "every line of the burst is shown";
  });
}

TEST_F(HostileServer, AServerThatNeverReads) {
  Start("127.0.0.107");
  Survives([&] {
    // The page types 300 long lines while the server reads nothing; each command is answered.
    const std::string Long(4000, 'w');
    for (int I = 0; I < 300; ++I) {
      Host->Command({{"call", "Send"}, {"value", Long + std::to_string(I)}});
      ASSERT_TRUE(Host->WaitFor(
          [](const json& Line) { return Line.contains("ok") || Line.contains("error"); }, 1s))
          << "command " << I << " answered within a second";
    }
  });
}

}  // namespace
}  // namespace murmo::hostile

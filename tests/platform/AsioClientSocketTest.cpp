// The posix client socket over real loopback TCP. Each test listens on its own 127.0.0.N:10255
// (N = 20..29 and 39) and waits for events with bounded loops.
#include "platform/posix/AsioClientSocket.h"

#include <cerrno>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/LoopbackPeer.h"
#include "testkit/LoopUntil.h"

namespace murmo {
namespace {

using testkit::LoopUntil;
using testkit::LoopUntilIdle;
using testkit::TLoopbackPeer;

const char* KindName(TErrorEvent Kind) {
  switch (Kind) {
    case TErrorEvent::eeConnect:
      return "connect";
    case TErrorEvent::eeSend:
      return "send";
    case TErrorEvent::eeReceive:
      return "receive";
    default:
      return "other";
  }
}

// What one socket reported, kept apart from the socket so it outlives it.
struct TEvents {
  std::string Log;       // notifications in order: "connect read disconnect error:send ..."
  std::string Received;  // everything ReceiveText gave inside OnRead
  int Reads = 0;
  int LastErrorCode = 0;
  bool ClearErrorCode = true;        // what the error handler does with the code
  bool CloseInRead = false;          // the read handler closes the socket after reading
  bool ConnectedInHandlers = false;  // Connected() as seen inside OnConnect / OnDisconnect

  void Add(const std::string& Event) { Log += (Log.empty() ? "" : " ") + Event; }
};

std::string Pattern(size_t Size) {
  std::string Bytes(Size, '\0');
  for (size_t I = 0; I < Size; ++I) Bytes[I] = static_cast<char>((I * 7 + I / 4096) % 251);
  return Bytes;
}

class AsioClientSocketTest : public ::testing::Test {
 protected:
  std::unique_ptr<TAsioClientSocket> NewSocket(const std::string& Host, TEvents& E) {
    auto S = std::make_unique<TAsioClientSocket>(Io);
    S->SetHost(Host);
    S->SetPort(TLoopbackPeer::ChatPort);
    S->OnConnect = [&E](IClientSocket& Sender) {
      E.Add("connect");
      E.ConnectedInHandlers = Sender.Connected();
    };
    S->OnDisconnect = [&E](IClientSocket& Sender) {
      E.Add("disconnect");
      E.ConnectedInHandlers = Sender.Connected();
    };
    S->OnRead = [&E](IClientSocket& Sender) {
      E.Add("read");
      ++E.Reads;
      E.Received += Sender.ReceiveText();
      if (E.CloseInRead) Sender.Close();
    };
    S->OnError = [&E](IClientSocket&, TErrorEvent Kind, int& ErrorCode) {
      E.Add(std::string("error:") + KindName(Kind));
      E.LastErrorCode = ErrorCode;
      if (E.ClearErrorCode) ErrorCode = 0;
    };
    return S;
  }

  // A socket connected to Peer, whose connection the peer has accepted.
  std::unique_ptr<TAsioClientSocket> Connect(const std::string& Host, TLoopbackPeer& Peer,
                                             TEvents& E) {
    auto S = NewSocket(Host, E);
    int Before = Peer.Accepted;
    S->Activate();
    EXPECT_FALSE(S->Connected());
    EXPECT_TRUE(LoopUntil(Io, [&] { return S->Connected() && Peer.Accepted > Before; }));
    return S;
  }

  boost::asio::io_context Io;  // first member: destroyed after every socket and peer
};

TEST_F(AsioClientSocketTest, ConnectsSendsAndReceivesEverythingAvailableInOneRead) {
  TLoopbackPeer Peer(Io, "127.0.0.20");
  TEvents E;
  auto S = Connect("127.0.0.20", Peer, E);
  EXPECT_EQ(E.Log, "connect");
  EXPECT_TRUE(E.ConnectedInHandlers);
  EXPECT_EQ(S->Host(), "127.0.0.20");
  EXPECT_EQ(S->Port(), 10255);
  EXPECT_EQ(S->ReceiveText(), "");  // nothing there: returns at once

  Peer.StartReading();
  const std::string Frames("hello\0world\0", 12);
  S->SendText(Frames);
  ASSERT_TRUE(LoopUntil(Io, [&] { return Peer.Received.size() >= Frames.size(); }));
  EXPECT_EQ(Peer.Received, Frames);

  // Three writes already in the operating system before the loop runs: one notification, all bytes.
  Peer.WriteNow("one");
  Peer.WriteNow("two");
  Peer.WriteNow(std::string("thr\0ee", 6));
  ASSERT_TRUE(LoopUntil(Io, [&] { return E.Reads > 0; }));
  EXPECT_EQ(E.Received, std::string("onetwothr\0ee", 12));
  EXPECT_EQ(E.Reads, 1);
  EXPECT_EQ(E.Log, "connect read");
  EXPECT_TRUE(S->Connected());
}

TEST_F(AsioClientSocketTest, LargeSendsToASlowReaderArriveWholeAndInOrder) {
  TLoopbackPeer Peer(Io, "127.0.0.21");
  TEvents E;
  auto S = Connect("127.0.0.21", Peer, E);

  const std::string Big = Pattern(24 * 1024 * 1024);
  S->SendText(Big);  // the peer reads nothing yet: most of it must wait in the queue
  EXPECT_GT(S->QueuedBytes(), 0u);
  S->SendText("small after big");
  S->SendText(std::string_view("\0end", 4));

  Peer.StartReading();
  const std::string Expected = Big + "small after big" + std::string("\0end", 4);
  ASSERT_TRUE(LoopUntil(
      Io, [&] { return Peer.Received.size() >= Expected.size(); }, std::chrono::seconds(30)));
  EXPECT_EQ(Peer.Received.size(), Expected.size());
  EXPECT_TRUE(Peer.Received == Expected) << "bytes arrived changed or out of order";
  EXPECT_EQ(S->QueuedBytes(), 0u);
  EXPECT_EQ(E.Log, "connect");
}

TEST_F(AsioClientSocketTest, DataThenPeerCloseGivesReadThenOneDisconnect) {
  struct TCase {
    const char* Name;
    const char* Address;
    bool CloseInRead;
  };
  const TCase Cases[] = {
      {"peer close", "127.0.0.22", false},
      {"owner closes inside the read", "127.0.0.23", true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TLoopbackPeer Peer(Io, Case.Address);
    TEvents E;
    E.CloseInRead = Case.CloseInRead;
    auto S = Connect(Case.Address, Peer, E);
    Peer.WriteNow("bye");
    Peer.CloseConn();
    ASSERT_TRUE(LoopUntil(Io, [&] { return !S->Connected(); }));
    EXPECT_EQ(E.Log, "connect read disconnect");
    EXPECT_EQ(E.Received, "bye");
    EXPECT_FALSE(E.ConnectedInHandlers);
    Peer.Stop();
    EXPECT_TRUE(LoopUntilIdle(Io));
    EXPECT_EQ(E.Log, "connect read disconnect");  // nothing stale after the end
  }
}

TEST_F(AsioClientSocketTest, CloseAndDestructionSilenceEverythingAndStillFlushTheQueue) {
  struct TCase {
    const char* Name;
    const char* Address;
    bool Destroy;
    const char* LogAfter;
  };
  const TCase Cases[] = {
      {"close", "127.0.0.24", false, "connect disconnect"},
      {"destruction", "127.0.0.25", true, "connect"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TLoopbackPeer Peer(Io, Case.Address);
    TEvents E;
    auto S = Connect(Case.Address, Peer, E);
    // A read is due (bytes wait at the socket) and a write is under way when the socket goes.
    Peer.WriteNow("never reported");
    const std::string Big = Pattern(8 * 1024 * 1024);
    S->SendText(Big);
    ASSERT_GT(S->QueuedBytes(), 0u);

    if (Case.Destroy) {
      S.reset();
    } else {
      S->Close();
      EXPECT_FALSE(S->Connected());
      EXPECT_EQ(S->ReceiveText(), "");
    }
    EXPECT_EQ(E.Log, Case.LogAfter);  // Close reported before returning

    Peer.StartReading();
    ASSERT_TRUE(LoopUntil(
        Io, [&] { return Peer.Ended; }, std::chrono::seconds(30)));
    EXPECT_TRUE(Peer.Received == Big) << "queued bytes lost on close, got " << Peer.Received.size();
    Peer.Stop();
    EXPECT_TRUE(LoopUntilIdle(Io));
    EXPECT_EQ(E.Log, Case.LogAfter);
    EXPECT_EQ(E.Reads, 0);
  }
}

TEST_F(AsioClientSocketTest, AbandonedAndReplacedAttemptsNeverReport) {
  TLoopbackPeer Peer(Io, "127.0.0.26");
  TEvents First, Replaced, Replacement;

  // A second Activate while the first attempt is under way abandons it: one connect only.
  auto A = NewSocket("127.0.0.26", First);
  A->Activate();
  A->Activate();
  ASSERT_TRUE(LoopUntil(Io, [&] { return A->Connected(); }));
  A->Activate();  // connected: nothing happens

  // A socket destroyed while connecting and replaced by a new one.
  auto B = NewSocket("127.0.0.26", Replaced);
  B->Activate();
  B = NewSocket("127.0.0.26", Replacement);
  B->Activate();
  ASSERT_TRUE(LoopUntil(Io, [&] { return B->Connected(); }));

  A->Close();
  B->Close();
  Peer.Stop();
  EXPECT_TRUE(LoopUntilIdle(Io));
  EXPECT_EQ(First.Log, "connect disconnect");
  EXPECT_EQ(Replaced.Log, "");
  EXPECT_EQ(Replacement.Log, "connect disconnect");
}

TEST_F(AsioClientSocketTest, ASocketDestroyedWhileItsReadIsAlreadyDueNeverReports) {
  // Both sockets get bytes in the same turn of the loop, so both read completions are queued
  // together; whichever runs first destroys the other, whose completion must then do nothing.
  TLoopbackPeer Peer(Io, "127.0.0.39");
  TEvents EA, EB;
  auto A = Connect("127.0.0.39", Peer, EA);
  auto B = Connect("127.0.0.39", Peer, EB);
  int Reads = 0;
  A->OnRead = [&](IClientSocket& Sender) {
    ++Reads;
    EXPECT_EQ(Sender.ReceiveText(), "both at once");
    B.reset();
  };
  B->OnRead = [&](IClientSocket& Sender) {
    ++Reads;
    EXPECT_EQ(Sender.ReceiveText(), "both at once");
    A.reset();
  };
  Peer.WriteToAll("both at once");
  ASSERT_TRUE(LoopUntil(Io, [&] { return Reads > 0; }));
  Peer.Stop();
  EXPECT_TRUE(LoopUntilIdle(Io));
  EXPECT_EQ(Reads, 1);
  ASSERT_TRUE((A == nullptr) != (B == nullptr));
  EXPECT_EQ((A ? EA : EB).Log, "connect disconnect");  // the survivor sees the peer's close
  EXPECT_EQ((A ? EB : EA).Log, "connect");
}

TEST_F(AsioClientSocketTest, FailedLookUpClosesWithADisconnectOnly) {
  for (const char* Host : {"a..invalid", ""}) {
    SCOPED_TRACE(Host);
    TEvents E;
    auto S = NewSocket(Host, E);
    S->Activate();  // returns at once; the failure comes from the loop
    EXPECT_EQ(E.Log, "");
    ASSERT_TRUE(LoopUntil(Io, [&] { return !E.Log.empty(); }));
    EXPECT_EQ(E.Log, "disconnect");
    EXPECT_FALSE(S->Connected());
    EXPECT_TRUE(LoopUntilIdle(Io));
    EXPECT_EQ(E.Log, "disconnect");
  }
}

TEST_F(AsioClientSocketTest, RefusedConnectRaisesOnlyTheErrorAndTheSocketCanTryAgain) {
  TEvents E;
  E.ClearErrorCode = false;  // a code left set by an asynchronous report must not escape the loop
  auto S = NewSocket("127.0.0.27", E);
  S->Activate();
  ASSERT_TRUE(LoopUntil(Io, [&] { return !E.Log.empty(); }));
  EXPECT_EQ(E.Log, "error:connect");
  EXPECT_EQ(E.LastErrorCode, ECONNREFUSED);
  EXPECT_FALSE(S->Connected());
  EXPECT_TRUE(LoopUntilIdle(Io));
  EXPECT_EQ(E.Log, "error:connect");

  TLoopbackPeer Peer(Io, "127.0.0.27");
  S->Activate();
  ASSERT_TRUE(LoopUntil(Io, [&] { return S->Connected(); }));
  EXPECT_EQ(E.Log, "error:connect connect");
}

TEST_F(AsioClientSocketTest, SendWithoutConnectionReportsAndThrowsUnlessTheCodeIsCleared) {
  struct TCase {
    const char* Name;
    bool HasHandler;
    bool Clear;
    bool Throws;
  };
  const TCase Cases[] = {
      {"handler clears the code", true, true, false},
      {"handler leaves the code", true, false, true},
      {"no handler", false, false, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TEvents E;
    E.ClearErrorCode = Case.Clear;
    auto S = NewSocket("127.0.0.1", E);
    if (!Case.HasHandler) S->OnError = nullptr;
    if (Case.Throws) {
      try {
        S->SendText("x");
        ADD_FAILURE() << "no exception";
      } catch (const ESocketError& Failure) {
        EXPECT_EQ(Failure.ErrorCode(), ENOTCONN);
      }
    } else {
      EXPECT_NO_THROW(S->SendText("x"));
    }
    EXPECT_EQ(E.Log, Case.HasHandler ? "error:send" : "");
    EXPECT_EQ(S->QueuedBytes(), 0u);
  }
}

TEST_F(AsioClientSocketTest, PeerResetReportsTheReceiveErrorThenDisconnects) {
  TLoopbackPeer Peer(Io, "127.0.0.28");
  TEvents E;
  E.ClearErrorCode = false;
  auto S = Connect("127.0.0.28", Peer, E);
  Peer.CloseConn(/*Reset=*/true);
  ASSERT_TRUE(LoopUntil(Io, [&] { return !S->Connected(); }));
  EXPECT_EQ(E.Log, "connect error:receive disconnect");
  EXPECT_EQ(E.LastErrorCode, ECONNRESET);
  Peer.Stop();
  EXPECT_TRUE(LoopUntilIdle(Io));
  EXPECT_EQ(E.Log, "connect error:receive disconnect");
}

TEST_F(AsioClientSocketTest, WriteFailureReportsClosesThenThrows) {
  TLoopbackPeer Peer(Io, "127.0.0.29");
  TEvents E;
  E.ClearErrorCode = false;
  auto S = Connect("127.0.0.29", Peer, E);
  Peer.CloseConn(/*Reset=*/true);
  // The loop does not run, so only the write can find the reset; a few writes at most are taken.
  int Tries = 0;
  bool Threw = false;
  while (!Threw && Tries < 1000) {
    ++Tries;
    try {
      S->SendText("ping");
    } catch (const ESocketError& Failure) {
      Threw = true;
      EXPECT_TRUE(Failure.ErrorCode() == ECONNRESET || Failure.ErrorCode() == EPIPE)
          << Failure.what();
    }
  }
  ASSERT_TRUE(Threw);
  EXPECT_EQ(E.Log, "connect error:send disconnect");
  EXPECT_FALSE(S->Connected());
  Peer.Stop();
  EXPECT_TRUE(LoopUntilIdle(Io));
  EXPECT_EQ(E.Log, "connect error:send disconnect");
}

}  // namespace
}  // namespace murmo

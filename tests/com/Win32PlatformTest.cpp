// The Win32 platform under Wine: the WSAAsyncSelect socket against a loopback peer of the test
// itself (127.0.0.90..92:10255), window timers, the registry identity, the version record, the
// named mutex and the deferral of work to the end of the outermost dispatch scope. Every wait pumps
// the thread's messages with a deadline.
// Windows headers need this order.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/Win32Dispatch.h"
#include "platform/win32/Win32Platform.h"
#include "users/VOQComputerID.h"

namespace murmo {
namespace {

constexpr u_short ChatPort = 10255;

// Checks Done before the loop and after every dispatched message, so it returns as soon as the
// condition holds. At the deadline it returns the last value of Done rather than false.
bool PumpUntil(const std::function<bool()>& Done, DWORD Milliseconds = 5000) {
  DWORD Start = GetTickCount();
  for (;;) {
    if (Done()) return true;
    MSG Message;
    while (PeekMessageA(&Message, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageA(&Message);
      if (Done()) return true;
    }
    // Unsigned subtraction keeps the elapsed time right even when GetTickCount wraps between the
    // two reads.
    DWORD Spent = GetTickCount() - Start;
    if (Spent >= Milliseconds) return Done();
    // With no handles this only sleeps until input arrives or the timeout ends. The wait is capped
    // at 20 ms so Done is polled again even when it depends on something that posts no message,
    // such as Peer.Accept on a non-blocking socket. For example, with 5000 ms allowed and 4990
    // spent, it waits 10 ms.
    MsgWaitForMultipleObjects(0, nullptr, FALSE,
                              Milliseconds - Spent < 20 ? Milliseconds - Spent : 20, QS_ALLINPUT);
  }
}

// Runs the loop for a while to show that nothing (more) happens.
void PumpFor(DWORD Milliseconds) {
  // Done never holds, so every message in the given time is dispatched and the call returns only
  // at the deadline.
  PumpUntil([] { return false; }, Milliseconds);
}

// A non-blocking listening socket and the one peer it accepts.
class TLoopbackPeer {
 public:
  // SO_REUSEADDR lets successive tests bind the same address and port again. Bound records only
  // whether bind and listen succeeded. The listener is made non-blocking so Accept can be polled
  // inside PumpUntil without stalling the loop.
  explicit TLoopbackPeer(const char* Address) {
    Listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL Reuse = TRUE;
    setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&Reuse),
               sizeof Reuse);
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    Local.sin_port = htons(ChatPort);
    Local.sin_addr.s_addr = inet_addr(Address);
    Bound = bind(Listener, reinterpret_cast<sockaddr*>(&Local), sizeof Local) == 0 &&
            listen(Listener, 4) == 0;
    u_long NonBlocking = 1;
    ioctlsocket(Listener, FIONBIO, &NonBlocking);
  }
  ~TLoopbackPeer() {
    if (Peer != INVALID_SOCKET) closesocket(Peer);
    closesocket(Listener);
  }

  bool Bound = false;

  // Polls without blocking: accept fails while no connection is pending, and once a peer is held,
  // later calls just report true.
  bool Accept() {
    if (Peer == INVALID_SOCKET) {
      Peer = accept(Listener, nullptr, nullptr);
      if (Peer != INVALID_SOCKET) {
        u_long NonBlocking = 1;
        // The peer is non-blocking so the drain loop in Read ends with an error instead of waiting
        // for more bytes.
        ioctlsocket(Peer, FIONBIO, &NonBlocking);
      }
    }
    return Peer != INVALID_SOCKET;
  }
  // The length comes from the string, so embedded NUL bytes are sent too.
  void Send(const std::string& Bytes) {
    send(Peer, Bytes.data(), static_cast<int>(Bytes.size()), 0);
  }
  // Reads what has arrived; false once the client closed its end.
  bool Read() {
    char Chunk[4096];
    for (;;) {
      // The loop continues while bytes arrive. A result of 0 is the orderly end of the stream and
      // gives false. SOCKET_ERROR, including the would-block case when nothing is waiting, gives
      // true.
      int Got = recv(Peer, Chunk, sizeof Chunk, 0);
      if (Got > 0) {
        Received.append(Chunk, static_cast<size_t>(Got));
        continue;
      }
      return Got != 0;
    }
  }
  void Close() {
    // Resetting the handle keeps the destructor from closing the peer a second time.
    closesocket(Peer);
    Peer = INVALID_SOCKET;
  }

  std::string Received;

 private:
  SOCKET Listener = INVALID_SOCKET;
  SOCKET Peer = INVALID_SOCKET;
};

// Records a socket's notifications in order.
struct TSocketLog {
  // Notifications in the order they were raised; reads go to Bytes instead, so they never appear
  // here.
  std::vector<std::string> Events;
  std::string Bytes;
  // Starts true so a test can see that the disconnect handler found the socket already
  // unconnected.
  bool ConnectedInDisconnect = true;

  // Replaces all four handlers; a test may still overwrite one afterwards, as
  // AHandlerMayDestroyTheSocket does with OnRead.
  void Attach(IClientSocket& Socket) {
    Socket.OnConnect = [this](IClientSocket&) { Events.push_back("connect"); };
    Socket.OnDisconnect = [this](IClientSocket& Sender) {
      ConnectedInDisconnect = Sender.Connected();
      Events.push_back("disconnect");
    };
    // Appends each delivery, so data split over several sends arrives joined in Bytes.
    Socket.OnRead = [this](IClientSocket& Sender) { Bytes += Sender.ReceiveText(); };
    Socket.OnError = [this](IClientSocket&, TErrorEvent Kind, int& Code) {
      // Logged as error:kind:code; a refused connect, for instance, logs the eeConnect value
      // followed by 10061.
      Events.push_back("error:" + std::to_string(static_cast<int>(Kind)) + ":" +
                       std::to_string(Code));
      // The handler receives Code by reference and zeroes it after logging it.
      Code = 0;
    };
  }
  bool Has(const std::string& Event) const {
    for (const std::string& Entry : Events)
      if (Entry == Event) return true;
    return false;
  }
};

class Win32SocketTest : public testing::Test {
 protected:
  void SetUp() override {
    WSADATA Data;
    // Each test starts Winsock for the raw sockets of TLoopbackPeer and stops it again in
    // TearDown.
    WSAStartup(MAKEWORD(2, 2), &Data);
  }
  void TearDown() override { WSACleanup(); }

  std::unique_ptr<IClientSocket> Connect(TLoopbackPeer& Peer, TSocketLog& Log,
                                         const char* Address) {
    auto Socket = Platform.NewClientSocket();
    Log.Attach(*Socket);
    Socket->SetHost(Address);
    Socket->SetPort(ChatPort);
    Socket->Activate();
    // The connect must finish asynchronously, so right after Activate the socket is still
    // unconnected.
    EXPECT_FALSE(Socket->Connected()) << "Activate returns before the connect";
    // The client's connect notification and the peer's accept can come in either order, so both
    // are awaited together.
    EXPECT_TRUE(PumpUntil([&] { return Log.Has("connect") && Peer.Accept(); }));
    EXPECT_TRUE(Socket->Connected());
    return Socket;
  }

  TWin32Platform Platform;
};

TEST_F(Win32SocketTest, ConnectsReadsWritesAndSeesThePeerClose) {
  TLoopbackPeer Peer("127.0.0.90");
  ASSERT_TRUE(Peer.Bound);
  TSocketLog Log;
  auto Socket = Connect(Peer, Log, "127.0.0.90");

  // Two sends split the second frame, 10 + 4 = 14 bytes with embedded NULs. Explicit lengths are
  // needed because a bare literal would stop at the first NUL.
  Peer.Send(std::string("FRAME1\0FRA", 10));
  Peer.Send(std::string("ME2\0", 4));
  EXPECT_TRUE(PumpUntil([&] { return Log.Bytes.size() == 14; }));
  EXPECT_EQ(Log.Bytes, std::string("FRAME1\0FRAME2\0", 14));

  std::string Big(200000, 'x');
  Socket->SendText("hello");
  Socket->SendText(
      Big);  // more than the system takes at once: the rest is queued and written in order
  // The peer must drain inside the condition, or its receive buffer fills and the queued remainder
  // of the 200005 bytes cannot be written.
  EXPECT_TRUE(PumpUntil([&] {
    Peer.Read();
    return Peer.Received.size() == 5 + Big.size();
  }));
  EXPECT_EQ(Peer.Received.substr(0, 5), "hello");

  Peer.Close();
  EXPECT_TRUE(PumpUntil([&] { return Log.Has("disconnect"); }));
  EXPECT_FALSE(Socket->Connected());
  // The socket already reports itself unconnected inside its own disconnect handler.
  EXPECT_FALSE(Log.ConnectedInDisconnect);
  EXPECT_EQ(Log.Events, (std::vector<std::string>{"connect", "disconnect"}));
}

TEST_F(Win32SocketTest, CloseRaisesDisconnectBeforeItReturnsAndNothingAfter) {
  TLoopbackPeer Peer("127.0.0.90");
  ASSERT_TRUE(Peer.Bound);
  TSocketLog Log;
  auto Socket = Connect(Peer, Log, "127.0.0.90");
  // Bytes sent just before the local Close must never reach OnRead.
  Peer.Send("late bytes");
  Socket->Close();
  // The disconnect has already been raised synchronously, without pumping any messages.
  EXPECT_EQ(Log.Events, (std::vector<std::string>{"connect", "disconnect"}));
  EXPECT_FALSE(Socket->Connected());
  // Read turns false only when recv returns 0, that is, when the client's close has reached the
  // peer.
  EXPECT_TRUE(PumpUntil([&] { return !Peer.Read(); })) << "the peer sees the end of the stream";
  PumpFor(100);
  EXPECT_EQ(Log.Events.size(), 2u);
  EXPECT_EQ(Log.Bytes, "");
  Socket->Close();  // closing a closed socket raises nothing
  EXPECT_EQ(Log.Events.size(), 2u);
}

TEST_F(Win32SocketTest, ARefusedConnectRaisesOnlyTheError) {
  TSocketLog Log;
  auto Socket = Platform.NewClientSocket();
  Log.Attach(*Socket);
  Socket->SetHost("127.0.0.91");
  Socket->SetPort(ChatPort);
  Socket->Activate();
  // A refused connect yields one error event with eeConnect and WSAECONNREFUSED, and no
  // disconnect, as the size check then confirms.
  EXPECT_TRUE(PumpUntil([&] { return !Log.Events.empty(); }));
  PumpFor(100);
  ASSERT_EQ(Log.Events.size(), 1u);
  EXPECT_EQ(Log.Events[0], "error:" + std::to_string(static_cast<int>(TErrorEvent::eeConnect)) +
                               ":" + std::to_string(WSAECONNREFUSED));
  EXPECT_FALSE(Socket->Connected());
}

TEST_F(Win32SocketTest, AFailedLookUpRaisesDisconnect) {
  TSocketLog Log;
  auto Socket = Platform.NewClientSocket();
  Log.Attach(*Socket);
  // An empty host makes the look-up fail; that is reported as a disconnect only, never as an
  // error.
  Socket->SetHost("");
  Socket->SetPort(ChatPort);
  Socket->Activate();
  EXPECT_TRUE(Log.Events.empty()) << "Activate returns before the look-up fails";
  EXPECT_TRUE(PumpUntil([&] { return !Log.Events.empty(); }));
  PumpFor(50);
  EXPECT_EQ(Log.Events, std::vector<std::string>{"disconnect"});
}

TEST_F(Win32SocketTest, ANewActivateAbandonsTheAttemptUnderWay) {
  TLoopbackPeer Peer("127.0.0.92");
  ASSERT_TRUE(Peer.Bound);
  TSocketLog Log;
  auto Socket = Platform.NewClientSocket();
  Log.Attach(*Socket);
  Socket->SetPort(ChatPort);
  // The second Activate replaces this attempt before its refusal is seen, so no error may be
  // logged for it.
  Socket->SetHost("127.0.0.91");  // refused, but abandoned before it is found out
  Socket->Activate();
  Socket->SetHost("127.0.0.92");
  Socket->Activate();
  EXPECT_TRUE(PumpUntil([&] { return Log.Has("connect") && Peer.Accept(); }));
  PumpFor(100);
  EXPECT_EQ(Log.Events, std::vector<std::string>{"connect"});
  // Activating a connected socket raises nothing and keeps the connection.
  Socket->Activate();  // connected: nothing happens
  PumpFor(50);
  EXPECT_EQ(Log.Events, std::vector<std::string>{"connect"});
}

TEST_F(Win32SocketTest, AHandlerMayDestroyTheSocket) {
  TLoopbackPeer Peer("127.0.0.90");
  ASSERT_TRUE(Peer.Bound);
  TSocketLog Log;
  auto Socket = Connect(Peer, Log, "127.0.0.90");
  int Reads = 0;
  // Destroys the socket from inside its own read handler; the data and close that follow must
  // raise nothing more.
  Socket->OnRead = [&](IClientSocket&) {
    ++Reads;
    Socket.reset();
  };
  Peer.Send("bytes");
  EXPECT_TRUE(PumpUntil([&] { return Reads == 1; }));
  Peer.Send("more");
  Peer.Close();
  PumpFor(100);
  EXPECT_EQ(Reads, 1);
  // Destroying the socket raises no disconnect.
  EXPECT_EQ(Log.Events, std::vector<std::string>{"connect"});
}

TEST(Win32TimerTest, PeriodicOneShotAndDestroyedInsideItsHandler) {
  TWin32Platform Platform;
  auto Periodic = Platform.NewTimer();
  auto OneShot = Platform.NewTimer();
  auto SelfDestroying = Platform.NewTimer();
  auto Disabled = Platform.NewTimer();
  int PeriodicTicks = 0, OneShotTicks = 0, DestroyedTicks = 0, DisabledTicks = 0;
  Periodic->OnTimer = [&](ITimer&) { ++PeriodicTicks; };
  OneShot->OnTimer = [&](ITimer& Sender) {
    Sender.SetEnabled(false);
    ++OneShotTicks;
  };
  SelfDestroying->OnTimer = [&](ITimer&) {
    ++DestroyedTicks;
    SelfDestroying.reset();
  };
  Disabled->OnTimer = [&](ITimer&) { ++DisabledTicks; };
  // All four timers use a 15 ms interval; Disabled is never switched on, and Periodic starts
  // disabled, as the next check shows.
  for (ITimer* Timer : {Periodic.get(), OneShot.get(), SelfDestroying.get(), Disabled.get()})
    Timer->SetInterval(15);
  EXPECT_FALSE(Periodic->Enabled());
  Periodic->SetEnabled(true);
  OneShot->SetEnabled(true);
  SelfDestroying->SetEnabled(true);
  // Four periodic ticks take about 60 ms, long enough for the one-shot and self-destroying timers
  // to have fired once each if they keep to a single tick.
  EXPECT_TRUE(PumpUntil([&] { return PeriodicTicks >= 4; }));
  EXPECT_EQ(OneShotTicks, 1);
  EXPECT_EQ(DestroyedTicks, 1);
  EXPECT_EQ(DisabledTicks, 0);
  EXPECT_FALSE(OneShot->Enabled());
  Periodic->SetEnabled(false);
  int Stopped = PeriodicTicks;
  // After SetEnabled(false), no further ticks may arrive during 100 ms of pumping.
  PumpFor(100);
  EXPECT_EQ(PeriodicTicks, Stopped);
}

TEST(Win32DispatchTest, WorkHandedOnInsideAScopeWaitsForTheOutermostOne) {
  std::vector<std::string> Order;
  {
    TDispatchScope Outer;
    {
      TDispatchScope Inner;
      // Inside nested scopes the work waits until the outermost scope ends, after both "inner" and
      // "outer".
      RunAfterOutermostScope([&] { Order.push_back("deferred"); });
      Order.push_back("inner");
    }
    Order.push_back("outer");
  }
  // Outside any scope the work runs at once, before the call returns.
  RunAfterOutermostScope([&] { Order.push_back("at once"); });
  EXPECT_EQ(Order, (std::vector<std::string>{"inner", "outer", "deferred", "at once"}));
  EXPECT_EQ(TDispatchScope::Depth(), 0);
}

TEST(Win32PlatformTest, IdentityIsWrittenOnceUnderTheLocalMachine) {
  TWin32Platform Platform;
  const TOSVersionInfo Version = Platform.OSVersion();
  // 2 is the NT platform id of the version record.
  ASSERT_EQ(Version.PlatformId, 2u) << "an NT-family system";
  EXPECT_GE(Version.MajorVersion, 5u);
  const char* Key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\systemCode";
  // Removing the stored value forces ComputerIdentity to create a new one.
  RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, Key, "systemID");

  const std::string First = Platform.ComputerIdentity();
  ASSERT_EQ(First.size(), 13u) << First;
  // The identity is 13 characters drawn only from the digit-letter alphabet XYZABCDEFG.
  EXPECT_EQ(First.find_first_not_of("XYZABCDEFG"), std::string::npos) << First;
  char Stored[64] = {};
  DWORD Size = sizeof Stored;
  ASSERT_EQ(
      RegGetValueA(HKEY_LOCAL_MACHINE, Key, "systemID", RRF_RT_REG_SZ, nullptr, Stored, &Size),
      ERROR_SUCCESS);
  EXPECT_EQ(DigitsToLetters(Stored), First) << "the registry keeps the digits";
  EXPECT_EQ(Platform.ComputerIdentity(), First) << "a second run reuses the value";

  // The size 11 counts the terminating NUL. Digit d maps to the d-th letter of XYZABCDEFG, so
  // 0123456789 reads back as XYZABCDEFG.
  RegSetKeyValueA(HKEY_LOCAL_MACHINE, Key, "systemID", REG_SZ, "0123456789", 11);
  EXPECT_EQ(Platform.ComputerIdentity(), "XYZABCDEFG");
  // The text is the version in brackets followed by the suffix; major 6, minor 1 and build 7601
  // would give (2.6.1.7601)XYZ.
  const std::string Text = BuildSystemText(Version, "XYZ");
  EXPECT_EQ(Text, "(2." + std::to_string(Version.MajorVersion) + "." +
                      std::to_string(Version.MinorVersion) + "." +
                      std::to_string(Version.BuildNumber) + ")XYZ");
}

TEST(Win32PlatformTest, CurrentUserKeysOpenReadAndWrite) {
  TWin32Platform Platform;
  auto Registry = Platform.NewRegistry();
  ASSERT_NE(Registry, nullptr);
  // Deleting the tree first makes the open without create fail, whatever earlier runs left behind.
  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\NorvaneOnline\\MurmoTest");
  EXPECT_FALSE(Registry->OpenKey(TRegistryRoot::CurrentUser,
                                 "\\Software\\NorvaneOnline\\MurmoTest\\", false));
  ASSERT_TRUE(Registry->OpenKey(TRegistryRoot::CurrentUser,
                                "\\Software\\NorvaneOnline\\MurmoTest\\", true));
  std::string Value = "stale";
  // A missing value still reads successfully, and it clears the stale contents to an empty string.
  EXPECT_TRUE(Registry->ReadString("Missing", Value));
  EXPECT_EQ(Value, "");
  EXPECT_TRUE(Registry->WriteString("UserName", "ann01"));
  EXPECT_TRUE(Registry->ReadString("UserName", Value));
  EXPECT_EQ(Value, "ann01");
  Registry->CloseKey();
  // Writing fails once the key is closed.
  EXPECT_FALSE(Registry->WriteString("UserName", "x")) << "no key is open";
  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\NorvaneOnline\\MurmoTest");
}

// Runs on another thread because the owning thread would acquire its own mutex again. It returns
// 99 when the name no longer opens; otherwise it returns the result of a zero-timeout wait,
// releasing at once if it acquired the mutex.
DWORD WINAPI TryMutex(LPVOID) {
  HANDLE Handle = OpenMutexA(SYNCHRONIZE, FALSE, "MurmoTestMutex");
  if (!Handle) return 99;
  DWORD Result = WaitForSingleObject(Handle, 0);
  if (Result == WAIT_OBJECT_0) ReleaseMutex(Handle);
  CloseHandle(Handle);
  return Result;
}

// The thread's exit code carries the result of TryMutex, with up to 5 s allowed for the thread to
// finish.
DWORD MutexStateFromAnotherThread() {
  HANDLE Thread = CreateThread(nullptr, 0, TryMutex, nullptr, 0, nullptr);
  WaitForSingleObject(Thread, 5000);
  DWORD Code = 0;
  GetExitCodeThread(Thread, &Code);
  CloseHandle(Thread);
  return Code;
}

TEST(Win32PlatformTest, NamedMutexIsOwnedUntilReleased) {
  TWin32Platform Platform;
  auto Mutex = Platform.CreateNamedMutex("MurmoTestMutex");
  ASSERT_NE(Mutex, nullptr);
  // CreateNamedMutex returns the mutex already owned, so another thread times out until Release.
  EXPECT_EQ(MutexStateFromAnotherThread(), static_cast<DWORD>(WAIT_TIMEOUT));
  Mutex->Release();
  EXPECT_EQ(MutexStateFromAnotherThread(), static_cast<DWORD>(WAIT_OBJECT_0));
  Mutex.reset();
  // Dropping the object closes the last handle, so the name can no longer be opened.
  EXPECT_EQ(MutexStateFromAnotherThread(), 99u) << "the handle is closed with the object";
}

TEST(Win32PlatformTest, HostPathTicksAndTime) {
  TWin32Platform Platform;
  const std::string Path = Platform.HostExecutablePath();
  // The path starts with a drive letter followed by a colon and a backslash.
  EXPECT_EQ(Path.substr(1, 2), ":\\") << Path;
  EXPECT_NE(Path.find("murmo-win32-platform-tests.exe"), std::string::npos) << Path;
  const uint32_t Before = GetTickCount();
  const uint32_t Tick = Platform.TickCount();
  // The unsigned difference stays small even if the tick counter wraps between the two reads.
  EXPECT_LE(Tick - Before, 1000u);
  const TLocalTime Now = Platform.LocalTime();
  EXPECT_TRUE(Now.Month >= 1 && Now.Month <= 12 && Now.Day >= 1 && Now.Day <= 31);
  EXPECT_TRUE(Now.Millisecond >= 0 && Now.Millisecond <= 999);
}

}  // namespace
}  // namespace murmo

/*
 * Test harness for the chat server. TServerThread runs a TChatServer on its own io_context thread,
 * at a given loopback address and the fixed chat port, and runs operator commands by posting them
 * onto that thread and waiting on a future. TTestClient is a blocking socket client: it learns its
 * key from the welcome, enciphers each outgoing frame with a trailing '\0', and Pump splits
 * incoming bytes into a Received list that WaitFor and Pending search. TServerProcess forks the
 * server binary with piped stdio; two threads drain stdout and stderr into strings under a lock
 * and condition variable, which the Wait methods and Stop watch.
 */
#include "ServerTestKit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <boost/asio/post.hpp>

#include "protocol/voqencryption.h"
#include "users/VOQClientItem.h"

namespace murmo::test {

namespace {

using TClock = std::chrono::steady_clock;

// Each server gets a logger named "server": stderr at debug level when the variable is set,
// otherwise a null sink that discards everything.
std::shared_ptr<spdlog::logger> TestLogger() {
  // MURMO_TEST_LOG=1 shows the server's log on stderr while a test runs.
  if (std::getenv("MURMO_TEST_LOG")) {
    auto Log = std::make_shared<spdlog::logger>("server",
                                                std::make_shared<spdlog::sinks::stderr_sink_mt>());
    Log->set_level(spdlog::level::debug);
    return Log;
  }
  return std::make_shared<spdlog::logger>("server",
                                          std::make_shared<spdlog::sinks::null_sink_mt>());
}

// Clamped at zero, so a passed deadline becomes a zero timeout for poll rather than a negative
// one.
std::chrono::milliseconds Remaining(TClock::time_point Deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()));
}

}  // namespace

// --- TServerThread
// -------------------------------------------------------------------------------------

TServerThread::TServerThread(const std::string& Address, TServerOptions Options) {
  // The address argument overrides whatever the options held, and the port is always ChatPort.
  Options.ListenAddress = Address;
  Options.Port = ChatPort;
  Server = std::make_unique<TChatServer>(Io, std::move(Options), TestLogger());
  Server->Start();
  Thread = std::thread([this] { Io.run(); });
}

TServerThread::~TServerThread() {
  // Stop runs on the io thread, so server state is only touched from there; the join then waits
  // for Io.run to return.
  boost::asio::post(Io, [this] { Server->Stop(); });
  Thread.join();
}

std::string TServerThread::Command(const std::string& Line) {
  // The promise is shared with the handler, so it stays alive if Command gives up after WaitLimit
  // and returns before the handler runs.
  auto Reply = std::make_shared<std::promise<std::string>>();
  auto Result = Reply->get_future();
  boost::asio::post(Io, [this, Line, Reply] { Reply->set_value(Server->ExecuteCommand(Line)); });
  if (Result.wait_for(WaitLimit) != std::future_status::ready) {
    ADD_FAILURE() << "server did not run command: " << Line;
    return {};
  }
  return Result.get();
}

// --- TTestClient
// ---------------------------------------------------------------------------------------

TTestClient::~TTestClient() {
  Close();
}

void TTestClient::Close() {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
}

// Resets every per-connection field: the fixed starting key, buffers, the closed flag, and
// NextSeq, so client-side numbering restarts at 1 on each connection.
void TTestClient::Connect(const std::string& Address) {
  Close();
  Key = "8.6.4.2";
  Buffer.clear();
  Received.clear();
  PeerClosed = false;
  NextSeq = 1;
  Fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(Fd, 0);
  sockaddr_in Where{};
  Where.sin_family = AF_INET;
  Where.sin_port = htons(ChatPort);
  ASSERT_EQ(inet_pton(AF_INET, Address.c_str(), &Where.sin_addr), 1);
  ASSERT_EQ(::connect(Fd, reinterpret_cast<sockaddr*>(&Where), sizeof Where), 0)
      << "connect to " << Address << ": " << std::strerror(errno);
  int One = 1;
  // Small frames are sent at once instead of being held back by Nagle's algorithm.
  setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
  // Pump handles the welcome and swaps Key for its address field, so every later frame is
  // enciphered with that key.
  const TVOQMessage Welcome = WaitFor(mtWelcome);
  ASSERT_EQ(Welcome.MessageType, mtWelcome);
}

std::string TTestClient::LoginData(const std::string& Name, const std::string& DisplayName,
                                   int32_t Room) {
  TVOQCLientItem Me;
  Me.Name = Name;
  Me.DisplayName = DisplayName;
  Me.ClientType = ctC;
  Me.Channel = Room;
  return Me.ToLoginDataString();
}

void TTestClient::Join(const std::string& Address, const std::string& Name,
                       const std::string& DisplayName, int32_t InRoom) {
  Connect(Address);
  Room = InRoom;
  SendLogin(LoginData(Name, DisplayName, InRoom));
  // The server sends the client list after a successful login, so waiting for it confirms the
  // join.
  WaitFor(mtClientList);
}

void TTestClient::SendLogin(const std::string& LoginData) {
  TVOQMessage Login(mtLogin, Room);
  Login.Data = LoginData;
  SendText(Login.ToString());
}

void TTestClient::Send(uint8_t Type, const std::string& Data) {
  TVOQMessage Msg(Type, Room);
  Msg.Data = Data;
  // Only messages whose type is sequenced take a number from NextSeq.
  if (Msg.SequenceType == stSequenced) Msg.SequenceNumber = NextSeq++;
  SendText(Msg.ToString());
}

void TTestClient::SendText(const std::string& Text) {
  // A frame on the wire is the enciphered text followed by a '\0' terminator.
  Write(VOQEncrypt(Text, Key) + '\0');
}

void TTestClient::SendRaw(const std::string& Bytes) {
  Write(Bytes);
}

void TTestClient::Write(const std::string& Bytes) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    // send may write only part of the buffer, so the loop continues from Done; MSG_NOSIGNAL turns
    // a closed peer into an error instead of SIGPIPE.
    const ssize_t Count = ::send(Fd, Bytes.data() + Done, Bytes.size() - Done, MSG_NOSIGNAL);
    if (Count < 0 && errno == EINTR) continue;
    if (Count <= 0) {
      ADD_FAILURE() << "send failed: " << std::strerror(errno);
      return;
    }
    Done += static_cast<size_t>(Count);
  }
}

void TTestClient::Sync(int32_t Number) {
  // The sequence field "t<Number>" asks for an acknowledgement carrying Number; since the
  // connection is ordered, everything the server wrote before that answer is in Received once
  // WaitFor returns.
  SendText("CH" + std::to_string(Room) + ",t" + std::to_string(Number) + ",7,");
  const TVOQMessage Ack = WaitFor(mtAcknowledge);
  EXPECT_EQ(Ack.Data, std::to_string(Number));
}

bool TTestClient::Pump(std::chrono::milliseconds Limit) {
  if (Fd < 0 || PeerClosed) return false;
  pollfd Poll{Fd, POLLIN, 0};
  // false means closed or no data within Limit; true means bytes arrived or the peer closed.
  if (::poll(&Poll, 1, static_cast<int>(Limit.count())) <= 0) return false;
  char Chunk[65536];
  const ssize_t Count = ::recv(Fd, Chunk, sizeof Chunk, 0);
  if (Count <= 0) {
    PeerClosed = true;
    return true;
  }
  Buffer.append(Chunk, static_cast<size_t>(Count));
  // Splits on each '\0'; a frame still missing its terminator stays in Buffer for the next read.
  for (size_t Zero; (Zero = Buffer.find('\0')) != std::string::npos;) {
    const std::string Frame = Buffer.substr(0, Zero);
    Buffer.erase(0, Zero + 1);
    TVOQMessage Msg;
    if (Frame == "RESET") {
      Msg.Data = Frame;
    } else {
      try {
        Msg = TVOQMessage::CreateFromEncryptedString(Frame, Key);
      } catch (const std::exception& Failure) {
        ADD_FAILURE() << "undecipherable frame from the server: " << Failure.what();
        continue;
      }
      if (Msg.MessageType == mtWelcome) {
        WelcomeData = Msg.Data;
        // The key changes in mid-loop, so frames after the welcome in the same chunk are already
        // deciphered with the new key.
        Key = Msg.Data.substr(0, Msg.Data.find(','));
      }
    }
    Received.push_back(std::move(Msg));
  }
  return true;
}

TVOQMessage TTestClient::WaitFor(uint8_t Type, std::chrono::milliseconds Limit) {
  const auto Deadline = TClock::now() + Limit;
  for (;;) {
    for (auto It = Received.begin(); It != Received.end(); ++It) {
      // Type 0 matches only the plain RESET frame. The first match is removed, so repeated calls
      // return messages of one type in arrival order.
      if (It->MessageType == Type && (Type != 0 || It->Data == "RESET")) {
        TVOQMessage Found = std::move(*It);
        Received.erase(It);
        return Found;
      }
    }
    if (PeerClosed || TClock::now() >= Deadline) {
      ADD_FAILURE() << "no message of type " << int(Type)
                    << (PeerClosed ? " (connection closed)" : "");
      // On timeout or close a failure is recorded and a default message returned, so callers
      // reading its fields see empty values.
      return {};
    }
    Pump(Remaining(Deadline));
  }
}

std::string TTestClient::WaitForPlain(std::chrono::milliseconds Limit) {
  return WaitFor(0, Limit).Data;
}

bool TTestClient::WaitClosed(std::chrono::milliseconds Limit) {
  const auto Deadline = TClock::now() + Limit;
  while (!PeerClosed && TClock::now() < Deadline) Pump(Remaining(Deadline));
  return PeerClosed;
}

std::vector<TVOQMessage> TTestClient::Pending(uint8_t Type) const {
  std::vector<TVOQMessage> Found;
  for (const TVOQMessage& Msg : Received)
    if (Type == 0 || Msg.MessageType == Type) Found.push_back(Msg);
  return Found;
}

// --- TServerProcess
// ------------------------------------------------------------------------------------

TServerProcess::TServerProcess(const std::vector<std::string>& Arguments) {
  int In[2], Out[2], Err[2];
  if (pipe(In) != 0 || pipe(Out) != 0 || pipe(Err) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  std::vector<std::string> Args = Arguments;
  Args.insert(Args.begin(), MURMO_SERVER_PATH);
  std::vector<char*> Argv;
  // Argv points into Args, which lives in this scope until execv.
  for (std::string& Arg : Args) Argv.push_back(Arg.data());
  Argv.push_back(nullptr);
  ChildPid = fork();
  if (ChildPid == 0) {
    dup2(In[0], 0);
    dup2(Out[1], 1);
    dup2(Err[1], 2);
    // The child closes every pipe end after dup2, so stdin reaches end of file once the parent
    // closes Stdin; _exit(127) reports a failed execv.
    for (int Fd : {In[0], In[1], Out[0], Out[1], Err[0], Err[1]}) ::close(Fd);
    execv(Argv[0], Argv.data());
    _exit(127);
  }
  ::close(In[0]);
  ::close(Out[1]);
  ::close(Err[1]);
  Stdin = In[1];
  Stdout = Out[0];
  Stderr = Err[0];
  // The parent has closed the write ends, so each reader sees end of file when the child exits.
  OutReader = std::thread([this] { Drain(Stdout, OutText); });
  ErrReader = std::thread([this] { Drain(Stderr, ErrText); });
}

TServerProcess::~TServerProcess() {
  // Readers end only at end of file, so the child is killed first if still running, then the
  // threads are joined.
  if (Running()) Stop(SIGKILL);
  CloseStdin();
  if (OutReader.joinable()) OutReader.join();
  if (ErrReader.joinable()) ErrReader.join();
  for (int Fd : {Stdout, Stderr})
    if (Fd >= 0) ::close(Fd);
}

void TServerProcess::Drain(int Fd, std::string& Into) {
  char Chunk[4096];
  for (;;) {
    const ssize_t Count = ::read(Fd, Chunk, sizeof Chunk);
    if (Count < 0 && errno == EINTR) continue;
    std::lock_guard Guard(Lock);
    if (Count <= 0) {
      // Appended on end of file or a read error; Stop waits for this mark on stdout before
      // reaping.
      Into += '\x04';  // end of stream mark
      Changed.notify_all();
      return;
    }
    Into.append(Chunk, static_cast<size_t>(Count));
    Changed.notify_all();
  }
}

bool TServerProcess::WaitForText(std::string& Text, const std::string& What,
                                 std::chrono::milliseconds Limit) {
  std::unique_lock Guard(Lock);
  return Changed.wait_for(Guard, Limit, [&] { return Text.find(What) != std::string::npos; });
}

bool TServerProcess::WaitForLog(const std::string& Text, std::chrono::milliseconds Limit) {
  return WaitForText(ErrText, Text, Limit);
}

bool TServerProcess::WaitForOutput(const std::string& Text, std::chrono::milliseconds Limit) {
  return WaitForText(OutText, Text, Limit);
}

void TServerProcess::WriteStdin(const std::string& Text) {
  if (Stdin >= 0) {
    EXPECT_EQ(::write(Stdin, Text.data(), Text.size()), static_cast<ssize_t>(Text.size()));
  }
}

void TServerProcess::CloseStdin() {
  if (Stdin >= 0) ::close(Stdin);
  Stdin = -1;
}

bool TServerProcess::Running() {
  return ChildPid > 0 && !ExitStatus;
}

// Signal 0 sends nothing and only waits for the child to exit by itself. If stdout does not close
// within Limit, nullopt is returned and Running stays true.
std::optional<int> TServerProcess::Stop(int Signal, std::chrono::milliseconds Limit) {
  if (!Running()) return ExitStatus;
  ::kill(ChildPid, Signal);
  // The child's stdout closes when it exits; only then is waitpid called.
  if (!WaitForText(OutText, "\x04", Limit)) return std::nullopt;
  int Status = 0;
  if (waitpid(ChildPid, &Status, 0) == ChildPid)
    ExitStatus = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  return ExitStatus;
}

long TServerProcess::ResidentKiB() const {
  // VmRSS in /proc/<pid>/status is in kB; -1 if the line is not found.
  std::ifstream Status("/proc/" + std::to_string(ChildPid) + "/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind("VmRSS:", 0) == 0) return std::strtol(Line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace murmo::test

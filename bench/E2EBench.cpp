// End to end over loopback: a peer thread writes N chat frames as fast as it can to one control
// (TMurmo on the posix platform, on this thread's io_context) whose event sink reads every chat
// line as HTML and counts it, and, in the same run, the same bytes to a plain reader that only
// reads the socket and counts terminators (the machine's limit for this work). Counters: lines per
// second of each and their ratio. The peer listens on 127.0.0.95 (the control's server) and
// 127.0.0.96 (the plain reader's).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "control/MurmoImpl.h"
#include "platform/posix/PosixPlatform.h"
#include "presentation/VOQProfanityFilter.h"
#include "protocol/VOQMessage.h"

namespace murmo {
namespace {

using TClock = std::chrono::steady_clock;
constexpr const char* ControlServer = "127.0.0.95";
constexpr const char* ReaderServer = "127.0.0.96";
constexpr const char* Line = "Bob,good evening everyone, the new map is up :) see you in the hall";

int Listen(const char* Address) {
  const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int One = 1;
  setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
  sockaddr_in At{};
  At.sin_family = AF_INET;
  At.sin_port = htons(10255);
  inet_pton(AF_INET, Address, &At.sin_addr);
  if (::bind(Fd, reinterpret_cast<sockaddr*>(&At), sizeof At) != 0 || ::listen(Fd, 4) != 0)
    throw std::runtime_error(std::string("cannot listen on ") + Address);
  return Fd;
}

int Connect(const char* Address) {
  const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in To{};
  To.sin_family = AF_INET;
  To.sin_port = htons(10255);
  inet_pton(AF_INET, Address, &To.sin_addr);
  if (::connect(Fd, reinterpret_cast<sockaddr*>(&To), sizeof To) != 0)
    throw std::runtime_error(std::string("cannot connect to ") + Address);
  return Fd;
}

void WriteAll(int Fd, const std::string& Bytes) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t N = ::send(Fd, Bytes.data() + Done, Bytes.size() - Done, MSG_NOSIGNAL);
    if (N <= 0) throw std::runtime_error("peer write failed");
    Done += static_cast<size_t>(N);
  }
}

// The peer's side of the control's connection: welcome, login, user list, then bursts on demand.
class TPeer {
 public:
  TPeer() : ControlListener(Listen(ControlServer)), ReaderListener(Listen(ReaderServer)) {
    Thread = std::thread([this] { Run(); });
  }
  ~TPeer() {
    {
      std::lock_guard Guard(Lock);
      Stopping = true;
    }
    Changed.notify_all();
    Thread.join();
    for (int Fd : {ControlListener, ReaderListener, ControlConn, ReaderConn})
      if (Fd >= 0) ::close(Fd);
  }
  // Queues Bytes for the control's (Control true) or the plain reader's connection.
  void Write(bool Control, std::string Bytes) {
    {
      std::lock_guard Guard(Lock);
      Pending = std::move(Bytes);
      ToControl = Control;
      HasWork = true;
    }
    Changed.notify_all();
  }
  std::string Key = "8.6.4.2";
  int32_t Sequence = 0;

  std::string Frame(uint8_t Type, const std::string& Data) {
    TVOQMessage Msg(Type, 5);
    Msg.Data = Data;
    Msg.SequenceNumber = ++Sequence;
    return Msg.ToEncrytedString(Key) + '\0';
  }

 private:
  void Run() {
    ControlConn = ::accept(ControlListener, nullptr, nullptr);
    ReaderConn = ::accept(ReaderListener, nullptr, nullptr);
    const int One = 1;
    setsockopt(ControlConn, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
    setsockopt(ReaderConn, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
    for (;;) {
      std::unique_lock Guard(Lock);
      Changed.wait(Guard, [this] { return HasWork || Stopping; });
      if (Stopping) return;
      const std::string Bytes = std::move(Pending);
      const bool Control = ToControl;
      HasWork = false;
      Guard.unlock();
      WriteAll(Control ? ControlConn : ReaderConn, Bytes);
    }
  }

  int ControlListener;
  int ReaderListener;
  int ControlConn = -1;
  int ReaderConn = -1;
  std::thread Thread;
  std::mutex Lock;
  std::condition_variable Changed;
  std::string Pending;
  bool ToControl = false;
  bool HasWork = false;
  bool Stopping = false;
};

// Counts chat lines (one "<br>" each) in every ReceiveBuffer the control raises.
class TCountingSink final : public IMurmoEventSink {
 public:
  TMurmo* Control = nullptr;
  int64_t Lines = 0;
  bool Connected = false;
  void OnActivate() override {}
  void OnClick() override {}
  void OnCreate() override {}
  void OnDblClick() override {}
  void OnDestroy() override {}
  void OnDeactivate() override {}
  void OnKeyPress(int16_t&) override {}
  void OnPaint() override {}
  TResult OnReceive() override {
    Control->GetReceiveBuffer(Html);
    constexpr std::string_view LineEnd = "<br>";
    for (const char* At = Html.data(); (At = static_cast<const char*>(::memmem(
                                            At, Html.data() + Html.size() - At, LineEnd.data(),
                                            LineEnd.size())));
         At += LineEnd.size())
      ++Lines;
    if (!Connected && Html.find("Connected.") != std::string::npos) Connected = true;
    return TResult::Ok;
  }
  TResult OnUserListHTML() override { return TResult::Ok; }

 private:
  std::string Html;
};

// Reads its connection and counts terminators; nothing else.
int64_t ReadAndCount(int Fd, int64_t Frames) {
  static char Chunk[1 << 16];
  int64_t Count = 0;
  while (Count < Frames) {
    const ssize_t N = ::recv(Fd, Chunk, sizeof Chunk, 0);
    if (N <= 0) break;
    for (const char* P = Chunk; (P = static_cast<const char*>(std::memchr(P, 0, Chunk + N - P)));
         ++P)
      ++Count;
  }
  return Count;
}

template <class TDone>
bool RunUntil(boost::asio::io_context& Io, TDone Done, std::chrono::seconds Limit) {
  const auto Deadline = TClock::now() + Limit;
  while (!Done()) {
    if (TClock::now() >= Deadline) return false;
    Io.run_one_for(std::chrono::milliseconds(100));
  }
  return true;
}

void BM_EndToEndChatLines(benchmark::State& State) {
  const int64_t Frames = State.range(0);
  LoadProfanityList();
  TPeer Peer;
  boost::asio::io_context Io;
  TPosixPlatform Platform(Io);
  TMurmo Murmo(Platform, "emoticons.example");
  TCountingSink Sink;
  Sink.Control = &Murmo;
  Murmo.ConnectEventSink(&Sink);
  Murmo.SetInputs(std::string("Ann;ann01;") + ControlServer + ";5;3;TD;2;Gold");
  const int Reader = Connect(ReaderServer);

  // The handshake: the peer welcomes, reads nothing back (the login waits in its socket) and lists.
  Peer.Write(true, [&] {
    TVOQMessage Welcome(mtWelcome, 5);
    Welcome.Data = "127.0.0.1,1";
    Welcome.SequenceType = stUnsequenced;
    std::string Bytes = Welcome.ToEncrytedString(Peer.Key) + '\0';
    Peer.Key = "127.0.0.1";
    TVOQMessage List(mtClientList, 5);
    List.Data =
        "ann01,Ann,C,,1,D,,-100,,127.0.0.1,0,0,,0-x,5;bob7,Bob,C,,1,D,,-100,,127.0.0.1,0,0,,0-x,5";
    List.SequenceType = stUnsequenced;
    return Bytes + List.ToEncrytedString(Peer.Key) + '\0';
  }());
  if (!RunUntil(
          Io, [&] { return Sink.Connected; }, std::chrono::seconds(10))) {
    State.SkipWithError("the control did not log in");
    ::close(Reader);
    return;
  }

  double ControlSeconds = 0, ReaderSeconds = 0;
  int64_t ControlLines = 0, ReaderLines = 0;
  for (auto _ : State) {
    std::string Burst;
    Burst.reserve(static_cast<size_t>(Frames) * 160);
    for (int64_t I = 0; I < Frames; ++I) Burst += Peer.Frame(mtChatLine, Line);

    // The plain reader first, on the same bytes.
    auto Begin = TClock::now();
    Peer.Write(false, Burst);
    const int64_t Read = ReadAndCount(Reader, Frames);
    ReaderSeconds += std::chrono::duration<double>(TClock::now() - Begin).count();
    ReaderLines += Read;

    const int64_t Before = Sink.Lines;
    Begin = TClock::now();
    Peer.Write(true, std::move(Burst));
    if (!RunUntil(
            Io, [&] { return Sink.Lines - Before >= Frames; }, std::chrono::seconds(120))) {
      State.SkipWithError("the control did not show every line");
      break;
    }
    const double Seconds = std::chrono::duration<double>(TClock::now() - Begin).count();
    ControlSeconds += Seconds;
    ControlLines += Sink.Lines - Before;
    State.SetIterationTime(Seconds);
  }
  ::close(Reader);
  State.SetItemsProcessed(ControlLines);
  const double ControlRate = ControlSeconds > 0 ? ControlLines / ControlSeconds : 0;
  const double ReaderRate = ReaderSeconds > 0 ? ReaderLines / ReaderSeconds : 0;
  State.counters["control_lines_per_s"] = ControlRate;
  State.counters["reader_lines_per_s"] = ReaderRate;
  State.counters["ratio"] = ReaderRate > 0 ? ControlRate / ReaderRate : 0;
  Murmo.Destroy();
}
BENCHMARK(BM_EndToEndChatLines)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace murmo

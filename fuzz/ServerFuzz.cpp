// The chat server's frame handling, reached the way a client reaches it: one server runs in-process
// on 127.0.0.91 for the whole run (driven on this thread), and each input opens two connections and
// writes to them raw bytes in arbitrary cuts, text enciphered under the welcome or the connection
// key, and well-formed messages of every type. Each input ends with both connections closed by the
// client; the server must answer the end of stream by closing too (it stays responsive) and release
// every connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>
#include <boost/asio/io_context.hpp>

#include "ChatServer.h"
#include "FuzzSupport.h"
#include "protocol/VOQMessage.h"
#include "protocol/voqencryption.h"

using namespace murmo;
using murmo::fuzz::Check;

namespace {

#ifndef MURMO_FUZZ_SERVER_ADDRESS
#define MURMO_FUZZ_SERVER_ADDRESS "127.0.0.91"
#endif
constexpr const char* Address = MURMO_FUZZ_SERVER_ADDRESS;
using TClock = std::chrono::steady_clock;

struct TServerHolder {
  boost::asio::io_context Io{1};
  std::unique_ptr<TChatServer> Server;
  TServerHolder() {
    signal(SIGPIPE, SIG_IGN);
    TServerOptions Options;
    Options.ListenAddress = Address;
    Options.LingerTime = std::chrono::milliseconds(20);
    Options.MaxFrameBytes = 4096;  // small, so the size limit is within a fuzzer's reach
    auto Log =
        std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_mt>());
    Server = std::make_unique<TChatServer>(Io, Options, Log);
    Server->Start();
  }
  void Poll() {
    if (Io.stopped()) Io.restart();
    Io.poll();
  }
};

TServerHolder& Holder() {
  static TServerHolder Instance;
  return Instance;
}

// One client connection on a non-blocking socket; the server is driven while it waits.
class TClient {
 public:
  TClient() {
    Fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(10255);
    inet_pton(AF_INET, Address, &To.sin_addr);
    connect(Fd, reinterpret_cast<sockaddr*>(&To), sizeof To);
    Wait(POLLOUT, [] { return false; });
  }
  ~TClient() {
    if (Fd >= 0) close(Fd);
  }
  TClient(const TClient&) = delete;
  TClient& operator=(const TClient&) = delete;

  // Writes all of Bytes, driving the server while the socket is full (bounded).
  void Write(std::string_view Bytes) {
    const auto Deadline = TClock::now() + std::chrono::seconds(2);
    while (!Bytes.empty() && !Closed && TClock::now() < Deadline) {
      const ssize_t N = send(Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
      if (N > 0) {
        Bytes.remove_prefix(static_cast<size_t>(N));
      } else if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        Holder().Poll();
        Read();
      } else {
        Closed = true;  // the server ended the connection
      }
    }
    Holder().Poll();
    Read();
  }
  // Takes what the server sent; notes the end of stream.
  void Read() {
    char Chunk[65536];
    for (;;) {
      const ssize_t N = recv(Fd, Chunk, sizeof Chunk, 0);
      if (N > 0) {
        Received.append(Chunk, static_cast<size_t>(N));
        if (Received.size() > (1 << 20)) Received.erase(0, Received.size() - 4096);
        continue;
      }
      if (N == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) EndOfStream = true;
      return;
    }
  }
  // The key of this connection, from the welcome (the first frame), once it has arrived.
  std::string Key() {
    if (!CachedKey.empty()) return CachedKey;
    Wait(POLLIN, [this] { return Received.find('\0') != std::string::npos; });
    const size_t End = Received.find('\0');
    if (End == std::string::npos) return "127.0.0.1";
    try {
      const TVOQMessage Welcome =
          TVOQMessage::CreateFromEncryptedString(Received.substr(0, End), "8.6.4.2");
      CachedKey = Welcome.Data.substr(0, Welcome.Data.find(','));
    } catch (const std::exception&) {
      fuzz::PropertyFailed("the welcome deciphers under the placeholder key",
                           Received.substr(0, End));
    }
    return CachedKey;
  }
  // Ends the sending side and waits (bounded) for the server to close its side in turn.
  bool Finish() {
    shutdown(Fd, SHUT_WR);
    Wait(
        POLLIN, [this] { return EndOfStream; }, std::chrono::seconds(5));
    return EndOfStream;
  }

 private:
  template <class TDone>
  void Wait(short Events, TDone Done, std::chrono::milliseconds Limit = std::chrono::seconds(2)) {
    const auto Deadline = TClock::now() + Limit;
    while (!Done() && TClock::now() < Deadline) {
      Holder().Poll();
      pollfd P{Fd, Events, 0};
      if (poll(&P, 1, 1) > 0) {
        if (Events == POLLOUT) return;
        Read();
      }
    }
  }

  int Fd = -1;
  bool Closed = false;
  bool EndOfStream = false;
  std::string Received;
  std::string CachedKey;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::TInput In(Data, Size);
  TServerHolder& Server = Holder();
  {
    TClient Clients[2];
    for (int Step = 0; Step < 64 && !In.Empty(); ++Step) {
      const uint8_t Op = In.Byte();
      TClient& To = Clients[Op & 1];
      switch ((Op >> 1) % 4) {
        case 0:  // raw bytes
          To.Write(In.Text());
          break;
        case 1: {  // text enciphered under the welcome placeholder or the connection's key
          const std::string Text(In.Text());
          To.Write(VOQEncrypt(Text, (Op & 0x80) ? std::string("8.6.4.2") : To.Key()) + '\0');
          break;
        }
        case 2:
        case 3: {  // a well-formed message of any type
          TVOQMessage Msg;
          Msg.MessageType = static_cast<uint8_t>(1 + In.Byte() % MaxMessageType);
          const uint8_t Form = In.Byte();
          Msg.SequenceType = static_cast<TSequenceType>(1 + Form % 3);
          Msg.SequenceNumber = static_cast<int32_t>(In.Long());
          if (Form & 0x80) Msg.SequenceNumber %= 200;
          Msg.Channel = (Form & 0x40) ? static_cast<int32_t>(In.Long() & 0x7FFFFFFF) : 5;
          Msg.Data = std::string(In.Text());
          std::string Frame = Msg.ToEncrytedString(To.Key());
          Frame += '\0';
          // Written in two cuts at an arbitrary point.
          const size_t Cut = In.Byte() % (Frame.size() + 1);
          To.Write(std::string_view(Frame).substr(0, Cut));
          To.Write(std::string_view(Frame).substr(Cut));
          break;
        }
      }
    }
    for (TClient& Client : Clients)
      Check(Client.Finish(), "the server closes a connection whose peer has finished");
  }
  const auto Deadline = TClock::now() + std::chrono::seconds(5);
  while (Server.Server->Counters().Connections.load() != 0 && TClock::now() < Deadline) {
    Server.Poll();
    poll(nullptr, 0, 1);
  }
  Check(Server.Server->Counters().Connections.load() == 0, "every closed connection is released");
  return 0;
}

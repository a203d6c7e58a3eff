// TChatPeer: the server side of one chat connection for loopback tests, on its own io_context. It
// listens on Address:10255, accepts the client, sends enciphered messages and raw frames, and reads
// the frames the client writes. Every wait is bounded.
#pragma once

#include <boost/asio.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "protocol/VOQMessage.h"
#include "protocol/voqencryption.h"
#include "testkit/LoopUntil.h"

namespace murmo::testing {

class TChatPeer {
 public:
  using tcp = boost::asio::ip::tcp;

  explicit TChatPeer(const std::string& Address) : Acceptor(Io) {
    const tcp::endpoint Endpoint(boost::asio::ip::make_address(Address), 10255);
    Acceptor.open(Endpoint.protocol());
    Acceptor.set_option(tcp::acceptor::reuse_address(true));
    Acceptor.bind(Endpoint);
    Acceptor.listen();
  }

  // Accepts the next connection (dropping the current one); the key goes back to the placeholder.
  bool Accept(std::chrono::milliseconds Timeout = std::chrono::seconds(5)) {
    Socket.reset();
    Buffer.clear();
    Key = "8.6.4.2";
    bool Done = false;
    tcp::socket Next(Io);
    Acceptor.async_accept(Next, [&](boost::system::error_code Error) { Done = !Error; });
    if (!testkit::LoopUntil(
            Io, [&] { return Done; }, Timeout)) {
      Acceptor.cancel();
      testkit::LoopUntilIdle(Io, std::chrono::milliseconds(100));
      return false;
    }
    Socket.emplace(std::move(Next));
    return true;
  }

  // The client's address as this side sees it.
  std::string ClientAddress() const { return Socket->remote_endpoint().address().to_string(); }

  void SendRaw(const std::string& Bytes) {
    boost::asio::write(*Socket, boost::asio::buffer(Bytes));
  }
  void Send(uint8_t Type, const std::string& Data, int32_t Channel = 5) {
    TVOQMessage Msg(Type, Channel);
    Msg.Data = Data;
    Msg.SequenceNumber = ++Sequence;
    SendRaw(Msg.ToEncrytedString(Key) + '\0');
  }
  // Sends the welcome with the placeholder key and switches to the client's address as the key.
  void Welcome() {
    Send(mtWelcome, ClientAddress() + ",1");
    Key = ClientAddress();
  }

  // The next frame the client wrote, without its terminator; nothing on timeout or end of stream.
  std::optional<std::string> ReadFrame(
      std::chrono::milliseconds Timeout = std::chrono::seconds(5)) {
    for (;;) {
      const size_t End = Buffer.find('\0');
      if (End != std::string::npos) {
        std::string Frame = Buffer.substr(0, End);
        Buffer.erase(0, End + 1);
        return Frame;
      }
      bool Done = false;
      boost::system::error_code Result;
      char Chunk[4096];
      Socket->async_read_some(boost::asio::buffer(Chunk),
                              [&](boost::system::error_code Error, size_t N) {
                                Result = Error;
                                Buffer.append(Chunk, N);
                                Done = true;
                              });
      if (!testkit::LoopUntil(
              Io, [&] { return Done; }, Timeout)) {
        Socket->cancel();
        testkit::LoopUntil(
            Io, [&] { return Done; }, std::chrono::milliseconds(1000));
        return std::nullopt;
      }
      if (Result) return std::nullopt;
    }
  }
  // The next frame deciphered with the current key.
  std::optional<TVOQMessage> ReadMessage(
      std::chrono::milliseconds Timeout = std::chrono::seconds(5)) {
    const auto Frame = ReadFrame(Timeout);
    if (!Frame) return std::nullopt;
    return TVOQMessage::CreateFromEncryptedString(*Frame, Key);
  }

  std::string Key = "8.6.4.2";

 private:
  boost::asio::io_context Io;
  tcp::acceptor Acceptor;
  std::optional<tcp::socket> Socket;
  std::string Buffer;
  int32_t Sequence = 0;
};

}  // namespace murmo::testing

// TProtocolPeer: a minimal chat server for loopback tests, speaking the server side of the wire
// protocol on Boost.Asio. It listens on Address:10255 (each test its own 127.0.0.N), greets every
// connection with the welcome enciphered with the placeholder key, then uses the client's address
// as the key both ways, records every frame the client writes, and answers a login with the full
// user list (the client plus one other user). Runs on the test's io_context; writes are small and
// blocking.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "protocol/VOQMessage.h"
#include "users/VOQClientItem.h"

namespace murmo::testkit {

class TProtocolPeer {
 public:
  static constexpr unsigned short ChatPort = 10255;
  static constexpr const char* PlaceholderKey = "8.6.4.2";
  static constexpr int32_t BroadcastChannel = 99999999;

  // One accepted client.
  struct TConn {
    explicit TConn(boost::asio::ip::tcp::socket S) : Socket(std::move(S)) {}

    boost::asio::ip::tcp::socket Socket;
    std::string ReportedAddress;  // the client's address as this server sees it: the key
    int32_t Number = 0;           // the connection number given in the welcome
    std::string Key = PlaceholderKey;
    int32_t Channel = 0;                // the client's channel, from its login
    int32_t NextSeq = 1;                // numbering of sequenced messages this server sends
    std::string Buffer;                 // received bytes not yet cut into frames
    std::vector<TVOQMessage> Received;  // every deciphered frame, in order
    std::vector<std::string> Undecipherable;
    bool Ended = false;  // the client closed (or the connection broke)
    std::vector<char> Chunk = std::vector<char>(16 * 1024);
  };

  TProtocolPeer(boost::asio::io_context& Io, const std::string& Address)
      : Acceptor(Io, {boost::asio::ip::make_address(Address), ChatPort}) {
    OtherUser.Name = "bob";
    OtherUser.DisplayName = "Bob";
    OtherUser.ClientType = ctC;
    Accept();
  }

  int Accepted() const { return static_cast<int>(Conns.size()); }
  TConn& Conn(int Index) { return Conns.at(static_cast<size_t>(Index)); }
  TConn& Conn() { return Conns.back(); }

  // Writes Msg to the newest connection: stamped with its sequence number when sequenced,
  // enciphered with the connection's key, 0x00-terminated.
  void Send(TVOQMessage Msg) {
    TConn& C = Conn();
    if (Msg.SequenceType == stSequenced) Msg.SequenceNumber = C.NextSeq++;
    SendRaw(Msg.ToEncrytedString(C.Key) + std::string(1, '\0'));
  }
  // A message of Type on the client's channel (or Channel) carrying Data.
  void Send(uint8_t Type, const std::string& Data, int32_t Channel = -1) {
    TVOQMessage Msg(Type, Channel == -1 ? Conn().Channel : Channel);
    Msg.Data = Data;
    Send(Msg);
  }
  void SendRaw(const std::string& Bytes) {
    boost::system::error_code Ignored;
    boost::asio::write(Conn().Socket, boost::asio::buffer(Bytes), Ignored);
  }

  void CloseConn() {
    boost::system::error_code Ignored;
    Conn().Socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, Ignored);
    Conn().Socket.close(Ignored);
  }
  // Stops listening and closes every connection.
  void Stop() {
    boost::system::error_code Ignored;
    Acceptor.close(Ignored);
    for (TConn& C : Conns) C.Socket.close(Ignored);
  }

  TVOQCLientItem OtherUser;

 private:
  void Accept() {
    Acceptor.async_accept(
        [this](const boost::system::error_code& Code, boost::asio::ip::tcp::socket Socket) {
          if (Code) return;
          Conns.emplace_back(std::move(Socket));
          TConn& C = Conns.back();
          boost::system::error_code Ignored;
          C.ReportedAddress = C.Socket.remote_endpoint(Ignored).address().to_string();
          C.Number = 4000 + Accepted();
          // The server speaks first, with the placeholder key; the reported address is the key
          // after.
          TVOQMessage Welcome(mtWelcome, BroadcastChannel);
          Welcome.Data = C.ReportedAddress + "," + std::to_string(C.Number);
          SendRaw(Welcome.ToEncrytedString(C.Key) + std::string(1, '\0'));
          C.Key = C.ReportedAddress;
          Read(C);
          Accept();
        });
  }

  void Read(TConn& C) {
    C.Socket.async_read_some(boost::asio::buffer(C.Chunk),
                             [this, &C](const boost::system::error_code& Code, std::size_t Got) {
                               C.Buffer.append(C.Chunk.data(), Got);
                               CutFrames(C);
                               if (Code) {
                                 C.Ended = true;
                                 return;
                               }
                               Read(C);
                             });
  }

  void CutFrames(TConn& C) {
    for (size_t End; (End = C.Buffer.find('\0')) != std::string::npos;) {
      std::string Frame = C.Buffer.substr(0, End);
      C.Buffer.erase(0, End + 1);
      TVOQMessage Msg;
      try {
        Msg = TVOQMessage::CreateFromEncryptedString(Frame, C.Key);
      } catch (const std::exception&) {
        C.Undecipherable.push_back(Frame);
        continue;
      }
      C.Received.push_back(Msg);
      if (Msg.MessageType == mtLogin) {
        C.Channel = Msg.Channel;
        TVOQMessage List(mtClientList, C.Channel);
        List.Data = Msg.Data + ";" + OtherUser.ToLoginDataString();
        if (&C == &Conn()) Send(List);
      }
    }
  }

  boost::asio::ip::tcp::acceptor Acceptor;
  std::deque<TConn> Conns;  // a deque never moves a connection with work under way
};

}  // namespace murmo::testkit

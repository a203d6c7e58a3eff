// TLoopbackPeer: the server end of loopback socket tests. Listens on Address:10255 (each test its
// own 127.0.0.N), accepts every connection, and reads from the newest one only when asked to. Runs
// on the test's io_context; plain blocking writes are used to put bytes in flight without running
// the loop.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace murmo::testkit {

class TLoopbackPeer {
 public:
  static constexpr unsigned short ChatPort = 10255;

  TLoopbackPeer(boost::asio::io_context& Io, const std::string& Address)
      : Acceptor(Io, {boost::asio::ip::make_address(Address), ChatPort}) {
    Accept();
  }

  // The newest accepted connection. REQUIRES: Accepted > 0.
  boost::asio::ip::tcp::socket& Conn() { return Conns.back(); }

  // Reads the newest connection into Received until it ends (Ended set).
  void StartReading() {
    Conn().async_read_some(boost::asio::buffer(Chunk),
                           [this](const boost::system::error_code& Code, std::size_t Got) {
                             Received.append(Chunk.data(), Got);
                             if (Code) {
                               Ended = true;
                               return;
                             }
                             StartReading();
                           });
  }

  // Hands Bytes to the operating system at once (blocking; keep it small enough for the buffers).
  void WriteNow(const std::string& Bytes) {
    boost::asio::write(Conn(), boost::asio::buffer(Bytes));
  }
  // The same on every accepted connection still open; failures (client gone) are ignored.
  void WriteToAll(const std::string& Bytes) {
    for (auto& C : Conns) {
      boost::system::error_code Ignored;
      boost::asio::write(C, boost::asio::buffer(Bytes), Ignored);
    }
  }

  // Closes the newest connection; Reset makes it an abortive close (the client sees a reset).
  void CloseConn(bool Reset = false) {
    boost::system::error_code Ignored;
    if (Reset) Conn().set_option(boost::asio::socket_base::linger(true, 0), Ignored);
    Conn().close(Ignored);
  }

  // Stops listening and closes every connection, so the loop can run out of work.
  void Stop() {
    boost::system::error_code Ignored;
    Acceptor.close(Ignored);
    for (auto& C : Conns) C.close(Ignored);
  }

  int Accepted = 0;
  std::string Received;
  bool Ended = false;

 private:
  void Accept() {
    Acceptor.async_accept(
        [this](const boost::system::error_code& Code, boost::asio::ip::tcp::socket Socket) {
          if (Code) return;
          Conns.push_back(std::move(Socket));
          ++Accepted;
          Accept();
        });
  }

  boost::asio::ip::tcp::acceptor Acceptor;
  std::deque<boost::asio::ip::tcp::socket>
      Conns;  // a deque never moves a socket with work under way
  std::vector<char> Chunk = std::vector<char>(64 * 1024);
};

}  // namespace murmo::testkit

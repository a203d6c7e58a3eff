// One accepted TCP connection while it speaks plain HTTP: serves the page's files and, for a
// WebSocket upgrade of /control from the page's own origin, hands the socket to a TWebSocketSession.
// Kept alive by its pending operations (shared_from_this); event-loop thread only.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <memory>
#include <optional>

namespace murmo {

class TWebGateway;

class THttpSession : public std::enable_shared_from_this<THttpSession> {
 public:
  THttpSession(boost::asio::ip::tcp::socket&& Socket, TWebGateway& Gateway);
  ~THttpSession();

  void Run();
  void Close();

 private:
  void DoRead();
  void OnRead(boost::beast::error_code Error, size_t Bytes);
  void OnWrite(bool KeepAlive, boost::beast::error_code Error, size_t Bytes);

  boost::beast::tcp_stream Stream;
  boost::beast::flat_buffer Buffer;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> Parser;
  TWebGateway& Gateway;
  uint64_t Id = 0;
};

}  // namespace murmo

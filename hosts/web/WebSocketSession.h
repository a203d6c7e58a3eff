// One page session: a WebSocket on /control with its own chat control, created when the socket opens
// and destroyed when it closes. Text messages in are commands, text messages out are the control's
// replies and events, in the order the control produced them. Kept alive by its pending operations;
// event-loop thread only. The control is never destroyed from inside one of its own callbacks: a close
// asked for there is finished from a posted handler.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "CommandGuard.h"
#include "ControlChannel.h"

namespace murmo {

class TWebGateway;

class TWebSocketSession : public std::enable_shared_from_this<TWebSocketSession> {
 public:
  TWebSocketSession(boost::asio::ip::tcp::socket&& Socket, TWebGateway& Gateway);
  ~TWebSocketSession();

  // Completes the upgrade that Request asked for.
  void Run(boost::beast::http::request<boost::beast::http::string_body> Request);
  // Destroys the control (its last events are still sent), then closes the socket with Code and Reason.
  void Close(boost::beast::websocket::close_code Code, std::string Reason);
  // Destroys the control and drops the connection at once, without a closing handshake.
  void Abort();

 private:
  void OnAccept(boost::beast::error_code Error);
  void DoRead();
  void OnRead(boost::beast::error_code Error, size_t Bytes);
  void Send(std::string Text);
  void DoWrite();
  void OnWrite(boost::beast::error_code Error, size_t Bytes);
  void FinishClose();
  void DestroyControl();

  boost::beast::websocket::stream<boost::beast::tcp_stream> Ws;
  boost::beast::flat_buffer Buffer;
  TWebGateway& Gateway;
  uint64_t Id = 0;
  std::unique_ptr<IControlChannel> Control;
  std::optional<TCommandGuard> Guard;
  std::deque<std::string> Queue;  // non-empty: a write is under way for Queue.front()
  size_t QueuedBytes = 0;
  bool Accepted = false;
  bool Ended = false;         // the socket is gone or closing: output is dropped
  std::optional<boost::beast::websocket::close_reason> PendingClose;
  bool CloseRequested = false;
  bool CloseStarted = false;
};

}  // namespace murmo

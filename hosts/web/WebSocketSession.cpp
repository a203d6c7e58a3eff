#include "WebSocketSession.h"

#include <boost/asio/post.hpp>
#include <chrono>

#include "GatewayChecks.h"
#include "WebGateway.h"

namespace murmo {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {
// Frames above this are not even read: the session ends. Messages between the session limit and this
// get an error reply instead.
constexpr size_t kHardMessageLimit = 64 * 1024;
}  // namespace

TWebSocketSession::TWebSocketSession(boost::asio::ip::tcp::socket&& Socket, TWebGateway& Gateway)
    : Ws(std::move(Socket)), Gateway(Gateway) {}

TWebSocketSession::~TWebSocketSession() {
  Ended = true;
  Control.reset();
  if (Id != 0) Gateway.RemoveWebSocket(Id);
}

void TWebSocketSession::Run(http::request<http::string_body> Request) {
  websocket::stream_base::timeout Timeouts{};
  Timeouts.handshake_timeout = std::chrono::seconds(30);
  Timeouts.idle_timeout = std::chrono::seconds(60);
  Timeouts.keep_alive_pings = true;
  Ws.set_option(Timeouts);
  Ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& Response) { Response.set(http::field::server, "murmo-web"); }));
  Ws.read_message_max(kHardMessageLimit);
  Ws.auto_fragment(false);
  Ws.async_accept(Request, [Self = shared_from_this()](beast::error_code Error) { Self->OnAccept(Error); });
}

void TWebSocketSession::OnAccept(beast::error_code Error) {
  if (Error) return;
  Accepted = true;
  Ws.text(true);
  if (Gateway.Stopping()) {
    Close(websocket::close_code::going_away, "gateway stopping");
    return;
  }
  if (Gateway.SessionCount() >= Gateway.Config().MaxSessions) {
    Send(TCommandGuard::ErrorReply("", "this gateway is full; try again later"));
    Close(websocket::close_code::try_again_later, "too many sessions");
    DoRead();
    return;
  }
  Id = Gateway.AddWebSocket(shared_from_this());
  Guard.emplace(Gateway.Config().Limits, Gateway.Config().AllowedServers, &LauncherServerHost,
                std::chrono::steady_clock::now());
  // The control's output callback holds a plain pointer: the session owns the control, and the
  // control is destroyed before the session.
  Control = Gateway.Factory()([this](std::string Json) { Send(std::move(Json)); });
  DoRead();
}

void TWebSocketSession::DoRead() {
  Ws.async_read(Buffer, [Self = shared_from_this()](beast::error_code Error, size_t Bytes) {
    Self->OnRead(Error, Bytes);
  });
}

void TWebSocketSession::OnRead(beast::error_code Error, size_t) {
  if (Error) {
    // Closed by the page, timed out, or a frame over the hard limit: the session ends here.
    Ended = true;
    DestroyControl();
    return;
  }
  const bool IsText = Ws.got_text();
  std::string Message = beast::buffers_to_string(Buffer.data());
  Buffer.consume(Buffer.size());
  if (Control && !CloseRequested) {
    TCommandGuard::TDecision Decision = Guard->Inspect(Message, IsText, std::chrono::steady_clock::now());
    switch (Decision.Action) {
      case TCommandGuard::TAction::Forward:
        Control->HandleCommand(Message);
        break;
      case TCommandGuard::TAction::Reply:
        Send(std::move(Decision.Text));
        break;
      case TCommandGuard::TAction::Close:
        Send(TCommandGuard::ErrorReply("", Decision.Text + "; closing"));
        Close(websocket::close_code::policy_error, "limits exceeded");
        break;
    }
  }
  DoRead();
}

void TWebSocketSession::Send(std::string Text) {
  if (Ended || PendingClose) return;
  QueuedBytes += Text.size();
  Queue.push_back(std::move(Text));
  if (QueuedBytes > Gateway.Config().MaxQueuedOutputBytes) {
    // The page stopped reading; drop what it has not taken and end the session.
    Queue.erase(Queue.begin() + 1, Queue.end());
    QueuedBytes = Queue.front().size();
    Close(websocket::close_code::policy_error, "page does not read");
    return;
  }
  if (Queue.size() == 1 && Accepted) DoWrite();
}

void TWebSocketSession::DoWrite() {
  Ws.async_write(boost::asio::buffer(Queue.front()), [Self = shared_from_this()](beast::error_code Error, size_t Bytes) {
    Self->OnWrite(Error, Bytes);
  });
}

void TWebSocketSession::OnWrite(beast::error_code Error, size_t) {
  if (Error) {
    Ended = true;
    Queue.clear();
    QueuedBytes = 0;
    return;
  }
  QueuedBytes -= Queue.front().size();
  Queue.pop_front();
  if (!Queue.empty()) {
    DoWrite();
  } else if (PendingClose && !CloseStarted) {
    FinishClose();
  }
}

void TWebSocketSession::Close(websocket::close_code Code, std::string Reason) {
  if (CloseRequested || Ended) return;
  CloseRequested = true;
  // The control goes first, from a handler of its own, so that a close asked for inside one of its
  // callbacks never destroys it under itself; its OnDestroy still reaches the page.
  boost::asio::post(Ws.get_executor(), [Self = shared_from_this(), Code, Reason = std::move(Reason)]() mutable {
    Self->DestroyControl();
    Self->PendingClose = websocket::close_reason(Code, Reason);
    if (Self->Queue.empty()) Self->FinishClose();
  });
}

void TWebSocketSession::Abort() {
  Ended = true;
  DestroyControl();
  beast::error_code Ignored;
  beast::get_lowest_layer(Ws).socket().close(Ignored);
}

void TWebSocketSession::FinishClose() {
  if (CloseStarted || Ended) return;
  CloseStarted = true;
  Ws.async_close(*PendingClose, [Self = shared_from_this()](beast::error_code) { Self->Ended = true; });
}

void TWebSocketSession::DestroyControl() {
  std::unique_ptr<IControlChannel> Doomed = std::move(Control);
  Doomed.reset();
}

}  // namespace murmo

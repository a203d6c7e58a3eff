/*
 * Drives one plain HTTP connection. Run registers it with the gateway and starts the read loop,
 * and OnWrite goes back to DoRead while keep-alive holds. An upgrade of /control from an allowed
 * origin moves the socket into a TWebSocketSession; other upgrades get 404 or 403 and the
 * connection closes. The session must be owned by a shared_ptr, because every handler uses
 * shared_from_this.
 */
#include "HttpSession.h"

#include <boost/beast/websocket.hpp>
#include <chrono>

#include "GatewayChecks.h"
#include "WebGateway.h"
#include "WebSocketSession.h"

namespace murmo {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {
constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr unsigned kHeaderLimit = 8 * 1024;
constexpr unsigned kBodyLimit = 4 * 1024;
}  // namespace

THttpSession::THttpSession(boost::asio::ip::tcp::socket&& Socket, TWebGateway& Gateway)
    : Stream(std::move(Socket)), Gateway(Gateway) {}

THttpSession::~THttpSession() {
  // Id stays 0 when Run never registered the session, and gateway ids start at 1.
  if (Id != 0) Gateway.RemoveHttp(Id);
}

void THttpSession::Run() {
  Id = Gateway.AddHttp(shared_from_this());
  DoRead();
}

void THttpSession::Close() {
  beast::error_code Ignored;
  Stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, Ignored);
  Stream.close();
}

void THttpSession::DoRead() {
  // A request parser serves one message, so each request gets a new one with the limits set again.
  Parser.emplace();
  Parser->header_limit(kHeaderLimit);
  Parser->body_limit(kBodyLimit);
  Stream.expires_after(kRequestTimeout);
  http::async_read(Stream, Buffer, *Parser,
                   [Self = shared_from_this()](beast::error_code Error, size_t Bytes) { Self->OnRead(Error, Bytes); });
}

void THttpSession::OnRead(beast::error_code Error, size_t) {
  // The page closed its side cleanly between requests.
  if (Error == http::error::end_of_stream) {
    Close();
    return;
  }
  if (Error) return;  // timeout, reset, oversized or malformed request: drop the connection
  http::request<http::string_body> Request = Parser->release();

  if (websocket::is_upgrade(Request)) {
    const std::string_view Path = Request.target().substr(0, Request.target().find('?'));
    http::status Refusal = http::status::ok;
    if (Path != "/control") {
      Refusal = http::status::not_found;
    } else if (!OriginAllowed(Request[http::field::origin], Request[http::field::host], Gateway.PageHosts())) {
      Refusal = http::status::forbidden;
    }
    if (Refusal == http::status::ok) {
      // The deadline set in DoRead is cleared before the socket leaves this stream; the WebSocket
      // session sets timeouts of its own.
      Stream.expires_never();
      std::make_shared<TWebSocketSession>(Stream.release_socket(), Gateway)->Run(std::move(Request));
      return;
    }
    // The handler captures this shared_ptr so that the response outlives the asynchronous write.
    auto Response = std::make_shared<THttpRoutes::TResponse>(Refusal, Request.version());
    Gateway.Routes().AddSecurityHeaders(*Response);
    Response->set(http::field::content_type, "text/plain; charset=utf-8");
    Response->body() = Refusal == http::status::forbidden ? "This WebSocket serves the gateway's own page only.\n"
                                                          : "Not found.\n";
    Response->keep_alive(false);
    Response->prepare_payload();
    http::async_write(Stream, *Response, [Self = shared_from_this(), Response](beast::error_code E, size_t B) {
      Self->OnWrite(false, E, B);
    });
    return;
  }

  auto Response = std::make_shared<THttpRoutes::TResponse>(Gateway.Routes().Respond(Request));
  // While the gateway is stopping, the answer asks to close the connection, and OnWrite closes
  // instead of reading again.
  const bool KeepAlive = Response->keep_alive() && !Gateway.Stopping();
  Response->keep_alive(KeepAlive);
  http::async_write(Stream, *Response, [Self = shared_from_this(), Response, KeepAlive](beast::error_code E, size_t B) {
    Self->OnWrite(KeepAlive, E, B);
  });
}

void THttpSession::OnWrite(bool KeepAlive, beast::error_code Error, size_t) {
  // On a write error nothing more is started, so the last handler reference drops and the
  // destructor unregisters the session.
  if (Error) return;
  if (!KeepAlive) {
    Close();
    return;
  }
  DoRead();
}

}  // namespace murmo

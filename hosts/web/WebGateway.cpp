/*
 * Owns the listening socket and the registries of live sessions. Start binds, reads back the real
 * port, works out the page hosts and routes, then starts the accept loop. Sessions register
 * through AddHttp and AddWebSocket and unregister from their destructors. Stop closes the
 * acceptor, asks every session to close and sets Timer to Abort the rest after the grace period.
 * The timer is cancelled once both registries are empty, so the io_context can run out of work.
 */
#include "WebGateway.h"

#include <boost/asio/ip/address.hpp>

#include "GatewayChecks.h"
#include "HttpSession.h"
#include "WebSocketSession.h"

namespace murmo {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TWebGateway::TWebGateway(asio::io_context& Context, TGatewayConfig Config, TControlFactory Factory)
    : Context(Context), Settings(std::move(Config)), ControlFactory(std::move(Factory)), Acceptor(Context), Timer(Context) {}

TWebGateway::~TWebGateway() = default;

void TWebGateway::Start() {
  const tcp::endpoint Endpoint(asio::ip::make_address(Settings.ListenAddress), Settings.Port);
  Acceptor.open(Endpoint.protocol());
  Acceptor.set_option(asio::socket_base::reuse_address(true));
  Acceptor.bind(Endpoint);
  Acceptor.listen(asio::socket_base::max_listen_connections);
  // The port is read back after bind, so a configured port of 0 gives the port actually chosen.
  BoundPort = Acceptor.local_endpoint().port();
  Hosts = PageHostsFor(Settings.ListenAddress, BoundPort);
  TRoutesConfig Routes;
  Routes.ChatServer = Settings.AllowedServers.empty() ? std::string() : Settings.AllowedServers.front();
  Routes.EmoticonHost = Settings.EmoticonHost.empty() ? Hosts.front() : Settings.EmoticonHost;
  RoutesPtr = std::make_unique<THttpRoutes>(Routes);
  DoAccept();
}

void TWebGateway::Stop(std::chrono::milliseconds Grace) {
  if (Stopped) return;
  Stopped = true;
  boost::system::error_code Ignored;
  Acceptor.close(Ignored);
  Timer.expires_after(Grace);
  // A cancelled wait completes with an error, so Abort runs only when the grace period has really
  // passed.
  Timer.async_wait([this](boost::system::error_code Error) {
    if (!Error) Abort();
  });
  // Copies: closing may remove entries.
  const auto Sockets = WebSockets;
  for (const auto& [Id, Weak] : Sockets) {
    if (auto Session = Weak.lock()) Session->Close(boost::beast::websocket::close_code::going_away, "gateway stopping");
  }
  const auto Https = HttpSessions;
  for (const auto& [Id, Weak] : Https) {
    if (auto Session = Weak.lock()) Session->Close();
  }
  // With no session left there is nothing to wait for.
  if (HttpSessions.empty() && WebSockets.empty()) Timer.cancel();
}

void TWebGateway::Abort() {
  const auto Sockets = WebSockets;
  for (const auto& [Id, Weak] : Sockets) {
    if (auto Session = Weak.lock()) Session->Abort();
  }
  const auto Https = HttpSessions;
  for (const auto& [Id, Weak] : Https) {
    if (auto Session = Weak.lock()) Session->Close();
  }
}

void TWebGateway::DoAccept() {
  Acceptor.async_accept([this](boost::system::error_code Error, tcp::socket Socket) {
    // Checking Stopped also covers an accept that completed before Stop closed the acceptor.
    if (Error == asio::error::operation_aborted || Stopped) return;
    if (Error) {
      // Out of descriptors or similar: try again shortly instead of spinning.
      Timer.expires_after(std::chrono::milliseconds(100));
      Timer.async_wait([this](boost::system::error_code E) {
        if (!E && !Stopped) DoAccept();
      });
      return;
    }
    {
      // Over the limit, the accepted socket is closed at once and accepting goes on.
      if (HttpSessions.size() >= Settings.MaxHttpConnections) {
        boost::system::error_code Ignored;
        Socket.close(Ignored);
      } else {
        Socket.set_option(tcp::no_delay(true), Error);
        std::make_shared<THttpSession>(std::move(Socket), *this)->Run();
      }
    }
    DoAccept();
  });
}

uint64_t TWebGateway::AddHttp(const std::shared_ptr<THttpSession>& Session) {
  // Both registries share NextId, so no id is handed out twice. It starts at 1, so 0 can mean
  // unregistered.
  HttpSessions.emplace(NextId, Session);
  return NextId++;
}

void TWebGateway::RemoveHttp(uint64_t Id) {
  HttpSessions.erase(Id);
  // The last session to leave during a stop cancels the grace timer.
  if (Stopped && HttpSessions.empty() && WebSockets.empty()) Timer.cancel();
}

uint64_t TWebGateway::AddWebSocket(const std::shared_ptr<TWebSocketSession>& Session) {
  WebSockets.emplace(NextId, Session);
  return NextId++;
}

void TWebGateway::RemoveWebSocket(uint64_t Id) {
  WebSockets.erase(Id);
  if (Stopped && HttpSessions.empty() && WebSockets.empty()) Timer.cancel();
}

}  // namespace murmo

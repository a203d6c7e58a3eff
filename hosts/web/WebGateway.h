// murmo-web's listener and shared state: accepts TCP connections, hands each to an HTTP session, and
// keeps the count and list of live sessions for the session limit and for a clean stop.
// Lives on the one event-loop thread that runs every session and every control; outlives them all
// (Stop, then let the loop run dry, then destroy).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ControlChannel.h"
#include "HttpRoutes.h"
#include "SessionLimits.h"

namespace murmo {

class THttpSession;
class TWebSocketSession;

struct TGatewayConfig {
  std::string ListenAddress = "127.0.0.1";
  unsigned short Port = 8080;  // 0 picks a free port (tests)
  std::vector<std::string> AllowedServers{"127.0.0.1"};
  std::string EmoticonHost;  // empty: the gateway's own ADDR:PORT
  TLimitsConfig Limits;
  size_t MaxSessions = 200;
  size_t MaxHttpConnections = 400;  // plain HTTP connections open at once (page loads)
  size_t MaxQueuedOutputBytes = 4 * 1024 * 1024;  // a page that stops reading is closed past this
};

class TWebGateway {
 public:
  TWebGateway(boost::asio::io_context& Context, TGatewayConfig Config, TControlFactory Factory);
  ~TWebGateway();
  TWebGateway(const TWebGateway&) = delete;
  TWebGateway& operator=(const TWebGateway&) = delete;

  // Binds and starts accepting; throws boost::system::system_error when the address cannot be bound.
  void Start();
  // Stops accepting and closes every session (each control is destroyed, raising OnDestroy); sessions
  // that have not finished their closing handshake after a grace period are dropped. When every
  // session is gone the io_context runs out of work.
  void Stop(std::chrono::milliseconds Grace = std::chrono::milliseconds(2000));

  unsigned short Port() const { return BoundPort; }
  const TGatewayConfig& Config() const { return Settings; }
  const THttpRoutes& Routes() const { return *RoutesPtr; }
  const std::vector<std::string>& PageHosts() const { return Hosts; }
  const TControlFactory& Factory() const { return ControlFactory; }
  size_t SessionCount() const { return WebSockets.size(); }
  bool Stopping() const { return Stopped; }

  // Session bookkeeping, called by the sessions themselves.
  uint64_t AddHttp(const std::shared_ptr<THttpSession>& Session);
  void RemoveHttp(uint64_t Id);
  uint64_t AddWebSocket(const std::shared_ptr<TWebSocketSession>& Session);
  void RemoveWebSocket(uint64_t Id);

 private:
  void DoAccept();
  void Abort();

  boost::asio::io_context& Context;
  TGatewayConfig Settings;
  TControlFactory ControlFactory;
  boost::asio::ip::tcp::acceptor Acceptor;
  boost::asio::steady_timer Timer;  // accept back-off, then the grace period of Stop
  unsigned short BoundPort = 0;
  std::vector<std::string> Hosts;
  std::unique_ptr<THttpRoutes> RoutesPtr;
  uint64_t NextId = 1;
  std::unordered_map<uint64_t, std::weak_ptr<THttpSession>> HttpSessions;
  std::unordered_map<uint64_t, std::weak_ptr<TWebSocketSession>> WebSockets;
  bool Stopped = false;
};

}  // namespace murmo

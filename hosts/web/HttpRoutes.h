// The gateway's plain HTTP side: the page and its files, the emoticon pictures the chat HTML points
// at, the user icons, and the page's small configuration. Stateless; safe to call from any handler.
#pragma once

#include <boost/beast/http.hpp>
#include <string>
#include <string_view>

namespace murmo {

struct TRoutesConfig {
  std::string ChatServer;     // the chat server the page's join form uses (the first allowed one)
  std::string EmoticonHost;   // host[:port] of the emoticon addresses the chat HTML carries
};

class THttpRoutes {
 public:
  using TRequest = boost::beast::http::request<boost::beast::http::string_body>;
  using TResponse = boost::beast::http::response<boost::beast::http::string_body>;

  explicit THttpRoutes(TRoutesConfig Config);

  // Answers one request that is not a WebSocket upgrade. Only GET and HEAD are served.
  TResponse Respond(const TRequest& Request) const;

  // Sets the headers every response carries (content security policy and friends).
  void AddSecurityHeaders(TResponse& Response) const;

  const std::string& ContentSecurityPolicy() const { return Policy; }

 private:
  TResponse Text(const TRequest& Request, boost::beast::http::status Status, std::string_view Body) const;

  TRoutesConfig Config;
  std::string Policy;
};

// The picture file (e.g. "/emoticons/smile.svg") drawn for an emoticon id, the upper- or lower-case
// hexadecimal form of the code typed after a colon; a neutral face for every id not drawn.
std::string_view EmoticonFileFor(std::string_view HexId);

}  // namespace murmo

/*
 * Answers the plain HTTP requests of the page. Respond splits the target into a path and a query,
 * builds /config.json from the configuration, turns emoticon ids into picture paths, and looks
 * every other path up in the compiled page table. Every response goes through AddSecurityHeaders,
 * whose policy string is built once in the constructor.
 */
#include "HttpRoutes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <utility>

#include "PageFiles.h"

namespace murmo {

namespace http = boost::beast::http;

namespace {

struct TEmoticon {
  std::string_view Id;  // upper-case hexadecimal of the code
  std::string_view File;
};

// ":)" ":(" ":D" ":P" ":O" ":;)" and their common variants.
constexpr std::array<TEmoticon, 14> kEmoticons = {{
    {"29", "/emoticons/smile.svg"},
    {"2D29", "/emoticons/smile.svg"},
    {"28", "/emoticons/frown.svg"},
    {"2D28", "/emoticons/frown.svg"},
    {"44", "/emoticons/grin.svg"},
    {"2D44", "/emoticons/grin.svg"},
    {"50", "/emoticons/tongue.svg"},
    {"70", "/emoticons/tongue.svg"},
    {"2D50", "/emoticons/tongue.svg"},
    {"4F", "/emoticons/surprised.svg"},
    {"6F", "/emoticons/surprised.svg"},
    {"2D4F", "/emoticons/surprised.svg"},
    {"3B29", "/emoticons/wink.svg"},
    {"3B2D29", "/emoticons/wink.svg"},
}};
constexpr std::string_view kNeutralEmoticon = "/emoticons/neutral.svg";

// The value of Name in a query string, undecoded ("" when absent).
std::string_view QueryValue(std::string_view Query, std::string_view Name) {
  // Walks the pairs separated by '&' from left to right and returns the first whose name matches.
  // For example, "a=1&id=4f" with Name "id" skips "a=1" and gives "4f". A matching pair with no
  // '=' gives "".
  while (!Query.empty()) {
    const size_t Amp = Query.find('&');
    const std::string_view Pair = Query.substr(0, Amp);
    const size_t Eq = Pair.find('=');
    if (Pair.substr(0, Eq) == Name) return Eq == std::string_view::npos ? std::string_view() : Pair.substr(Eq + 1);
    if (Amp == std::string_view::npos) break;
    Query.remove_prefix(Amp + 1);
  }
  return {};
}

}  // namespace

std::string_view EmoticonFileFor(std::string_view HexId) {
  // Only the first 64 characters are copied, and every table id is far shorter, so a longer id
  // still ends at the neutral face. Upper-casing lets "2d29" and "2D29" both find the smile.
  std::string Upper(HexId.substr(0, 64));
  std::transform(Upper.begin(), Upper.end(), Upper.begin(),
                 [](char C) { return static_cast<char>(std::toupper(static_cast<unsigned char>(C))); });
  for (const TEmoticon& Emoticon : kEmoticons) {
    if (Emoticon.Id == Upper) return Emoticon.File;
  }
  return kNeutralEmoticon;
}

THttpRoutes::THttpRoutes(TRoutesConfig Config) : Config(std::move(Config)) {
  Policy =
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'" +
      (this->Config.EmoticonHost.empty() ? std::string() : " http://" + this->Config.EmoticonHost) +
      "; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

void THttpRoutes::AddSecurityHeaders(TResponse& Response) const {
  Response.set(http::field::server, "murmo-web");
  Response.set("Content-Security-Policy", Policy);
  Response.set("X-Content-Type-Options", "nosniff");
  Response.set("X-Frame-Options", "DENY");
  Response.set("Referrer-Policy", "no-referrer");
  Response.set("Cross-Origin-Opener-Policy", "same-origin");
}

THttpRoutes::TResponse THttpRoutes::Text(const TRequest& Request, http::status Status, std::string_view Body) const {
  TResponse Response{Status, Request.version()};
  AddSecurityHeaders(Response);
  Response.set(http::field::content_type, "text/plain; charset=utf-8");
  Response.set(http::field::cache_control, "no-store");
  Response.keep_alive(Request.keep_alive());
  // A newline is appended, and prepare_payload sets Content-Length from the body.
  Response.body() = std::string(Body) + "\n";
  Response.prepare_payload();
  return Response;
}

THttpRoutes::TResponse THttpRoutes::Respond(const TRequest& Request) const {
  // Any other method gets 405, with an Allow header naming the two methods served.
  if (Request.method() != http::verb::get && Request.method() != http::verb::head) {
    TResponse Response = Text(Request, http::status::method_not_allowed, "Only GET and HEAD are served.");
    Response.set(http::field::allow, "GET, HEAD");
    return Response;
  }
  const std::string_view Target = Request.target();
  const size_t Mark = Target.find('?');
  const std::string_view Path = Target.substr(0, Mark);
  // The path never includes the query, so "/ug/emoticon.php?id=29" gives the path
  // "/ug/emoticon.php" and the query "id=29".
  const std::string_view Query = Mark == std::string_view::npos ? std::string_view() : Target.substr(Mark + 1);

  std::string ContentType;
  std::string Body;
  std::string_view Cache = "no-cache";
  // A plain request to the WebSocket address gets 426, with Upgrade: websocket.
  if (Path == "/control") {
    TResponse Response = Text(Request, http::status::upgrade_required, "This address takes WebSocket connections.");
    Response.set(http::field::upgrade, "websocket");
    return Response;
  }
  if (Path == "/config.json") {
    ContentType = "application/json";
    Body = nlohmann::json{{"chatServer", Config.ChatServer}}.dump();
    Cache = "no-store";
  } else {
    std::string_view FilePath = Path;
    if (Path == "/ug/emoticon.php") {
      // The id selects a picture path, which is then looked up like any other file. Emoticons and
      // icons may be cached for a day.
      FilePath = EmoticonFileFor(QueryValue(Query, "id"));
      Cache = "public, max-age=86400";
    } else if (Path.starts_with("/icons/") || Path.starts_with("/emoticons/")) {
      Cache = "public, max-age=86400";
    }
    const TPageFile* File = FindPageFile(FilePath);
    // An unknown path gets 404, and so does an emoticon picture that is missing from the table.
    if (File == nullptr) return Text(Request, http::status::not_found, "Not found.");
    ContentType = File->ContentType;
    Body = File->Body;
  }

  TResponse Response{http::status::ok, Request.version()};
  AddSecurityHeaders(Response);
  Response.set(http::field::content_type, ContentType);
  Response.set(http::field::cache_control, Cache);
  Response.keep_alive(Request.keep_alive());
  const size_t Size = Body.size();
  // HEAD leaves the body empty, but Content-Length still reports the size GET would send.
  if (Request.method() == http::verb::get) Response.body() = std::move(Body);
  Response.content_length(Size);
  return Response;
}

}  // namespace murmo

/*
 * Tests THttpRoutes, which answers page requests from built-in files that FindPageFile also looks
 * up. Respond takes a method, target and HTTP version and returns a complete response. The config
 * supplies the chat server written into config.json and the host allowed in the image policy.
 * Every response tested carries the same security headers, only GET and HEAD are served, and
 * emoticon requests map a hexadecimal id to a picture.
 */
#include "HttpRoutes.h"

#include <gtest/gtest.h>

#include <cctype>

#include "PageFiles.h"

namespace murmo {
namespace {

namespace http = boost::beast::http;

class HttpRoutesTest : public ::testing::Test {
 protected:
  THttpRoutes Routes{TRoutesConfig{"127.0.0.9", "127.0.0.9:8080"}};

  THttpRoutes::TResponse Get(const std::string& Target, http::verb Verb = http::verb::get) {
    // 11 is HTTP/1.1 in Beast's version numbering.
    THttpRoutes::TRequest Request{Verb, Target, 11};
    return Routes.Respond(Request);
  }
};

TEST_F(HttpRoutesTest, ServesThePageFilesWithTheirContentTypes) {
  struct Row {
    const char* Target;
    const char* ContentType;
  };
  const Row Rows[] = {
      {"/", "text/html; charset=utf-8"},
      {"/?room=1", "text/html; charset=utf-8"},
      {"/chat.css", "text/css; charset=utf-8"},
      {"/chat.js", "text/javascript; charset=utf-8"},
      {"/vendor/purify.min.js", "text/javascript; charset=utf-8"},
      {"/favicon.svg", "image/svg+xml"},
      {"/config.json", "application/json"},
  };
  for (const Row& R : Rows) {
    const auto Response = Get(R.Target);
    // A query string is ignored when choosing the file, as /?room=1 shows.
    EXPECT_EQ(Response.result(), http::status::ok) << R.Target;
    EXPECT_EQ(Response[http::field::content_type], R.ContentType) << R.Target;
    EXPECT_FALSE(Response.body().empty()) << R.Target;
  }
  // Exactly icons 0 to 9 are served; 10 gives not found.
  for (int I = 0; I <= 9; ++I) {
    const auto Response = Get("/icons/" + std::to_string(I) + ".svg");
    EXPECT_EQ(Response.result(), http::status::ok) << I;
    EXPECT_EQ(Response[http::field::content_type], "image/svg+xml");
    EXPECT_NE(Response.body().find("<svg"), std::string::npos);
  }
  EXPECT_EQ(Get("/icons/10.svg").result(), http::status::not_found);
  EXPECT_EQ(Get("/config.json").body(), R"({"chatServer":"127.0.0.9"})");
}

TEST_F(HttpRoutesTest, EveryResponseCarriesAStrictContentSecurityPolicy) {
  // A missing target carries the headers too, so error pages are also covered by the policy.
  for (const char* Target : {"/", "/chat.js", "/missing"}) {
    const auto Response = Get(Target);
    const std::string Policy(Response["Content-Security-Policy"]);
    EXPECT_NE(Policy.find("default-src 'none'"), std::string::npos) << Target;
    EXPECT_NE(Policy.find("script-src 'self';"), std::string::npos) << Target;
    EXPECT_NE(Policy.find("img-src 'self' http://127.0.0.9:8080;"), std::string::npos) << Target;
    // No unsafe- keyword may appear anywhere in the policy.
    EXPECT_EQ(Policy.find("unsafe"), std::string::npos) << Target;
    EXPECT_EQ(Response["X-Content-Type-Options"], "nosniff");
  }
}

TEST_F(HttpRoutesTest, ThePageHasNoInlineScriptAndLoadsTheSanitiserFromHere) {
  const std::string Html = Get("/").body();
  int Scripts = 0;
  // Every script tag must load a same-site file through src and be closed at once, so no script
  // has a body; there are exactly two, one of them the sanitiser.
  for (size_t At = Html.find("<script"); At != std::string::npos; At = Html.find("<script", At + 1)) {
    ++Scripts;
    const size_t End = Html.find('>', At);
    ASSERT_NE(End, std::string::npos);
    const std::string Tag = Html.substr(At, End + 1 - At);
    EXPECT_NE(Tag.find("src=\"/"), std::string::npos) << Tag;
    EXPECT_EQ(Html.compare(End + 1, 9, "</script>"), 0) << Tag << " has a body";
  }
  EXPECT_EQ(Scripts, 2);
  EXPECT_NE(Html.find(R"(src="/vendor/purify.min.js")"), std::string::npos);
  // No inline event handler attribute (" on" + letters + "=") either.
  for (size_t At = Html.find(" on"); At != std::string::npos; At = Html.find(" on", At + 1)) {
    // Skips the letters after each space-on; at least one letter followed by = would be an
    // event-handler attribute.
    size_t I = At + 3;
    while (I < Html.size() && std::isalpha(static_cast<unsigned char>(Html[I]))) ++I;
    EXPECT_FALSE(I > At + 3 && I < Html.size() && Html[I] == '=') << Html.substr(At, I + 1 - At);
  }
  EXPECT_NE(Get("/vendor/purify.min.js").body().find("DOMPurify"), std::string::npos);
}

TEST_F(HttpRoutesTest, EmoticonIdsOfTheCommonCodesHaveTheirOwnPictures) {
  // The formatter writes the code after the colon in upper-case hexadecimal: ":)" gives id 29.
  struct Row {
    const char* Id;
    const char* File;
  };
  const Row Rows[] = {
      {"29", "/emoticons/smile.svg"},    {"28", "/emoticons/frown.svg"},  {"44", "/emoticons/grin.svg"},
      {"50", "/emoticons/tongue.svg"},   {"70", "/emoticons/tongue.svg"}, {"4F", "/emoticons/surprised.svg"},
      {"4f", "/emoticons/surprised.svg"}, {"3B29", "/emoticons/wink.svg"}, {"736D696C65", "/emoticons/neutral.svg"},
      {"", "/emoticons/neutral.svg"},
  };
  for (const Row& R : Rows) {
    // Lower-case hex maps like upper-case, and unknown or empty ids fall back to the neutral
    // picture.
    EXPECT_EQ(EmoticonFileFor(R.Id), R.File) << R.Id;
    const auto Response = Get(std::string("/ug/emoticon.php?id=") + R.Id);
    EXPECT_EQ(Response.result(), http::status::ok) << R.Id;
    EXPECT_EQ(Response[http::field::content_type], "image/svg+xml");
    // The route serves the same bytes as the file that EmoticonFileFor names.
    EXPECT_EQ(Response.body(), FindPageFile(R.File)->Body) << R.Id;
  }
  // With no id parameter the route still succeeds, and id is found among other query parameters.
  EXPECT_EQ(Get("/ug/emoticon.php").result(), http::status::ok);
  EXPECT_EQ(Get("/ug/emoticon.php?x=1&id=29").body(), FindPageFile("/emoticons/smile.svg")->Body);
}

TEST_F(HttpRoutesTest, OnlyGetAndHeadAreServed) {
  const auto Head = Get("/", http::verb::head);
  EXPECT_EQ(Head.result(), http::status::ok);
  EXPECT_TRUE(Head.body().empty());
  // HEAD has an empty body but reports the length the GET body would have.
  EXPECT_EQ(Head[http::field::content_length], std::to_string(FindPageFile("/")->Body.size()));
  const auto Post = Get("/", http::verb::post);
  EXPECT_EQ(Post.result(), http::status::method_not_allowed);
  EXPECT_EQ(Post[http::field::allow], "GET, HEAD");
  // Dot segments do not reach outside the built-in file set.
  EXPECT_EQ(Get("/../etc/passwd").result(), http::status::not_found);
  // /control is the WebSocket endpoint, so a plain GET there gets 426 Upgrade Required.
  EXPECT_EQ(Get("/control").result(), http::status::upgrade_required);
}

}  // namespace
}  // namespace murmo

#include "HttpRoutes.h"

#include <gtest/gtest.h>

#include <regex>

#include "PageFiles.h"

namespace murmo {
namespace {

namespace http = boost::beast::http;

class HttpRoutesTest : public ::testing::Test {
 protected:
  THttpRoutes Routes{TRoutesConfig{"127.0.0.9", "127.0.0.9:8080"}};

  THttpRoutes::TResponse Get(const std::string& Target, http::verb Verb = http::verb::get) {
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
    EXPECT_EQ(Response.result(), http::status::ok) << R.Target;
    EXPECT_EQ(Response[http::field::content_type], R.ContentType) << R.Target;
    EXPECT_FALSE(Response.body().empty()) << R.Target;
  }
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
  for (const char* Target : {"/", "/chat.js", "/missing"}) {
    const auto Response = Get(Target);
    const std::string Policy(Response["Content-Security-Policy"]);
    EXPECT_NE(Policy.find("default-src 'none'"), std::string::npos) << Target;
    EXPECT_NE(Policy.find("script-src 'self';"), std::string::npos) << Target;
    EXPECT_NE(Policy.find("img-src 'self' http://127.0.0.9:8080;"), std::string::npos) << Target;
    EXPECT_EQ(Policy.find("unsafe"), std::string::npos) << Target;
    EXPECT_EQ(Response["X-Content-Type-Options"], "nosniff");
  }
}

TEST_F(HttpRoutesTest, ThePageHasNoInlineScriptAndLoadsTheSanitiserFromHere) {
  const std::string Html = Get("/").body();
  const std::regex Script(R"(<script([^>]*)>([^<]*)</script>)");
  int Scripts = 0;
  for (auto It = std::sregex_iterator(Html.begin(), Html.end(), Script); It != std::sregex_iterator(); ++It) {
    ++Scripts;
    EXPECT_NE((*It)[1].str().find("src=\"/"), std::string::npos) << (*It)[0];
    EXPECT_EQ((*It)[2].str(), "") << (*It)[0];
  }
  EXPECT_EQ(Scripts, 2);
  EXPECT_NE(Html.find(R"(src="/vendor/purify.min.js")"), std::string::npos);
  EXPECT_FALSE(std::regex_search(Html, std::regex(R"(\son[a-z]+\s*=)", std::regex::icase)))
      << "no inline event handlers either";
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
    EXPECT_EQ(EmoticonFileFor(R.Id), R.File) << R.Id;
    const auto Response = Get(std::string("/ug/emoticon.php?id=") + R.Id);
    EXPECT_EQ(Response.result(), http::status::ok) << R.Id;
    EXPECT_EQ(Response[http::field::content_type], "image/svg+xml");
    EXPECT_EQ(Response.body(), FindPageFile(R.File)->Body) << R.Id;
  }
  EXPECT_EQ(Get("/ug/emoticon.php").result(), http::status::ok);
  EXPECT_EQ(Get("/ug/emoticon.php?x=1&id=29").body(), FindPageFile("/emoticons/smile.svg")->Body);
}

TEST_F(HttpRoutesTest, OnlyGetAndHeadAreServed) {
  const auto Head = Get("/", http::verb::head);
  EXPECT_EQ(Head.result(), http::status::ok);
  EXPECT_TRUE(Head.body().empty());
  EXPECT_EQ(Head[http::field::content_length], std::to_string(FindPageFile("/")->Body.size()));
  const auto Post = Get("/", http::verb::post);
  EXPECT_EQ(Post.result(), http::status::method_not_allowed);
  EXPECT_EQ(Post[http::field::allow], "GET, HEAD");
  EXPECT_EQ(Get("/../etc/passwd").result(), http::status::not_found);
  EXPECT_EQ(Get("/control").result(), http::status::upgrade_required);
}

}  // namespace
}  // namespace murmo

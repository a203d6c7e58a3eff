// Whole sessions over loopback sockets: the gateway runs on its own thread, the test is the page.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "MurmoChannel.h"
#include "WebGateway.h"
#include "platform/posix/PosixPlatform.h"
#include "support/ProgramStartup.h"

namespace murmo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Counts channels made and destroyed; the test waits on it with a bound.
struct TChannelLog {
  // Guards both counters; each echo channel's destructor notifies Changed after counting.
  std::mutex Lock;
  std::condition_variable Changed;
  int Created = 0;
  int Destroyed = 0;

  int CreatedCount() {
    std::lock_guard<std::mutex> Guard(Lock);
    return Created;
  }
  // Waits at most 5 s for Destroyed to reach Count and returns false on timeout, so a hang fails
  // the test instead of blocking it.
  bool WaitDestroyed(int Count) {
    std::unique_lock<std::mutex> Guard(Lock);
    return Changed.wait_for(Guard, 5s, [&] { return Destroyed >= Count; });
  }
};

// Answers every command with {"ok": <the command>} and says OnDestroy when destroyed.
class TEchoChannel final : public IControlChannel {
 public:
  // Output is how the channel sends text to its page; the count is taken under the lock because
  // the factory runs on the gateway thread while the test reads it.
  TEchoChannel(std::function<void(std::string)> Output, TChannelLog& Log) : Output(std::move(Output)), Log(Log) {
    std::lock_guard<std::mutex> Guard(Log.Lock);
    ++Log.Created;
  }
  ~TEchoChannel() override {
    // Sent from the destructor, so a page hears OnDestroy whenever the gateway destroys its
    // channel, as the flood and Stop tests expect.
    Output(R"({"event":"OnDestroy"})");
    std::lock_guard<std::mutex> Guard(Log.Lock);
    ++Log.Destroyed;
    Log.Changed.notify_all();
  }
  // Wraps the raw command text without parsing it, so replies show exactly what the gateway
  // forwarded.
  void HandleCommand(std::string_view Json) override { Output("{\"ok\":" + std::string(Json) + "}"); }

 private:
  std::function<void(std::string)> Output;
  TChannelLog& Log;
};

// One page's WebSocket. Reads are bounded: a read that does not complete in time fails the test.
class TPage {
 public:
  // Each page owns its io_context, driven only inside Read, so pages never depend on the gateway
  // thread to make progress.
  explicit TPage(unsigned short Port) : Port(Port), Ws(Io) {}

  // Performs the upgrade with Origin; returns the HTTP status the gateway answered.
  http::status Open(const std::string& Origin) {
    // Connect and handshake are synchronous; a refused handshake still fills Response, so its
    // status is returned and the error dropped.
    Ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), Port));
    Ws.set_option(websocket::stream_base::decorator(
        [Origin](websocket::request_type& Request) { Request.set(http::field::origin, Origin); }));
    websocket::response_type Response;
    beast::error_code Error;
    Ws.handshake(Response, "127.0.0.1:" + std::to_string(Port), "/control", Error);
    return Response.result();
  }
  // Write errors are left to the next Read to show (the gateway may close in the middle of a write).
  void Send(const std::string& Text) {
    beast::error_code Ignored;
    Ws.write(asio::buffer(Text), Ignored);
  }

  // The next message, or nullopt when the socket closed (see CloseCode) or nothing came in 5 s.
  std::optional<std::string> Read() {
    beast::flat_buffer Buffer;
    std::optional<beast::error_code> Result;
    // The handler writes to locals by reference, so this function must not return while the read
    // is still pending.
    Ws.async_read(Buffer, [&](beast::error_code Error, size_t) { Result = Error; });
    Io.restart();
    Io.run_for(5s);
    if (!Result) {
      // Closing the socket cancels the read; the extra run lets the handler finish before Buffer
      // and Result go out of scope.
      Ws.next_layer().close();
      Io.restart();
      Io.run_for(1s);
      ADD_FAILURE() << "no message within 5 s";
      return std::nullopt;
    }
    if (*Result) {
      // Any read error ends the stream; a clean close frame shows up as websocket::error::closed.
      Closed = *Result;
      return std::nullopt;
    }
    return beast::buffers_to_string(Buffer.data());
  }
  // The code from the close frame the gateway sent.
  websocket::close_code CloseCode() const { return static_cast<websocket::close_code>(Ws.reason().code); }
  void Close() { Ws.close(websocket::close_code::normal); }

  beast::error_code Closed;

 private:
  unsigned short Port;
  asio::io_context Io;
  websocket::stream<tcp::socket> Ws;
};

class GatewaySessionTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which Gateway->Port() then reports; the default
  // factory makes echo channels counted in Log.
  void Start(TGatewayConfig Config, TControlFactory Factory = {}) {
    Config.ListenAddress = "127.0.0.1";
    Config.Port = 0;
    if (!Factory) {
      Factory = [this](std::function<void(std::string)> Output) {
        return std::make_unique<TEchoChannel>(std::move(Output), Log);
      };
    }
    // The gateway is built and started before the thread calls run, so its work is already queued
    // and run does not return at once.
    Gateway.emplace(Io, Config, std::move(Factory));
    Gateway->Start();
    Runner = std::thread([this] { Io.run(); });
  }
  void TearDown() override {
    if (!Gateway) return;
    // Posted so Stop runs on the Io thread together with the gateway's own handlers.
    asio::post(Io, [this] { Gateway->Stop(500ms); });
    Runner.join();  // returns once every session is gone
  }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(Gateway->Port()); }

  asio::io_context Io;
  // optional so each test builds the gateway with its own config; declared after Io so it is
  // destroyed first.
  std::optional<TWebGateway> Gateway;
  std::thread Runner;
  TChannelLog Log;
};

TEST_F(GatewaySessionTest, UpgradesOnlyFromThePagesOwnOrigin) {
  Start({});
  for (const std::string Other : {"http://evil.example", "null", "http://127.0.0.1:1"}) {
    TPage Page(Gateway->Port());
    // Refused origins get 403 at the HTTP upgrade and never get a channel, as the count of 1 below
    // shows.
    EXPECT_EQ(Page.Open(Other), http::status::forbidden) << Other;
  }
  TPage Page(Gateway->Port());
  ASSERT_EQ(Page.Open(Origin()), http::status::switching_protocols);
  Page.Send(R"({"get":"Inputs"})");
  EXPECT_EQ(Page.Read(), R"({"ok":{"get":"Inputs"}})");
  EXPECT_EQ(Log.CreatedCount(), 1);
}

TEST_F(GatewaySessionTest, OneControlPerSocketCreatedOnOpenDestroyedOnClose) {
  Start({});
  TPage Ann(Gateway->Port());
  TPage Bob(Gateway->Port());
  ASSERT_EQ(Ann.Open(Origin()), http::status::switching_protocols);
  ASSERT_EQ(Bob.Open(Origin()), http::status::switching_protocols);
  Ann.Send(R"({"get":"A"})");
  Bob.Send(R"({"get":"B"})");
  EXPECT_EQ(Ann.Read(), R"({"ok":{"get":"A"}})");
  EXPECT_EQ(Bob.Read(), R"({"ok":{"get":"B"}})");
  // Each socket has its own channel, and replies never cross between pages.
  EXPECT_EQ(Log.CreatedCount(), 2);
  Ann.Close();
  // Closing one page destroys only its channel; the other keeps working afterwards.
  EXPECT_TRUE(Log.WaitDestroyed(1));
  Bob.Send(R"({"get":"B"})");
  EXPECT_EQ(Bob.Read(), R"({"ok":{"get":"B"}})");
}

TEST_F(GatewaySessionTest, SessionsOverTheLimitGetAnErrorAndAreClosed) {
  TGatewayConfig Config;
  Config.MaxSessions = 2;
  Start(Config);
  TPage First(Gateway->Port()), Second(Gateway->Port()), Third(Gateway->Port());
  ASSERT_EQ(First.Open(Origin()), http::status::switching_protocols);
  ASSERT_EQ(Second.Open(Origin()), http::status::switching_protocols);
  // The third upgrade itself succeeds; the limit is enforced afterwards with an error message and
  // a try_again_later close.
  ASSERT_EQ(Third.Open(Origin()), http::status::switching_protocols);
  EXPECT_EQ(Third.Read(), R"({"error":"","message":"this gateway is full; try again later"})");
  EXPECT_EQ(Third.Read(), std::nullopt);
  EXPECT_EQ(Third.Closed, websocket::error::closed);
  EXPECT_EQ(Third.CloseCode(), websocket::close_code::try_again_later);
  // The refused session never created a channel.
  EXPECT_EQ(Log.CreatedCount(), 2);

  First.Close();
  // Once the first channel is gone, its slot is free for a new page.
  ASSERT_TRUE(Log.WaitDestroyed(1));
  TPage Fourth(Gateway->Port());
  ASSERT_EQ(Fourth.Open(Origin()), http::status::switching_protocols);
  Fourth.Send(R"({"get":"X"})");
  EXPECT_EQ(Fourth.Read(), R"({"ok":{"get":"X"}})");
}

TEST_F(GatewaySessionTest, OversizedMessagesAreRefusedAndHugeOnesEndTheSession) {
  Start({});
  TPage Page(Gateway->Port());
  ASSERT_EQ(Page.Open(Origin()), http::status::switching_protocols);
  // 20 KiB is over the 16384-byte limit but still gets an error reply, and the session carries on.
  Page.Send(std::string(20 * 1024, ' '));
  EXPECT_EQ(Page.Read(), R"({"error":"","message":"message larger than 16384 bytes"})");
  Page.Send(R"({"get":"Y"})");
  EXPECT_EQ(Page.Read(), R"({"ok":{"get":"Y"}})");
  // 100 KiB ends the session without any reply.
  Page.Send(std::string(100 * 1024, ' '));
  EXPECT_EQ(Page.Read(), std::nullopt);
  EXPECT_TRUE(Log.WaitDestroyed(1));
}

TEST_F(GatewaySessionTest, AFloodIsAnsweredWithErrorsThenClosed) {
  Start({});
  TPage Page(Gateway->Port());
  ASSERT_EQ(Page.Open(Origin()), http::status::switching_protocols);
  // All 200 sends go out before any read, so they reach the gateway as one burst.
  for (int I = 0; I < 200; ++I) Page.Send(R"({"get":"Z"})");
  int Ok = 0, Refused = 0;
  std::vector<std::string> Tail;
  while (std::optional<std::string> Message = Page.Read()) {
    if (*Message == R"({"ok":{"get":"Z"}})") {
      ++Ok;
    } else if (*Message == R"({"error":"Z","message":"more than 50 commands a second"})") {
      ++Refused;
    } else {
      Tail.push_back(*Message);
    }
  }
  EXPECT_GE(Ok, 50);
  EXPECT_LT(Ok, 60);  // a second's worth at most, whatever the timing of the run
  // After 50 refusals the gateway sends a closing error and shuts the session, so the remaining
  // commands get no reply; OnDestroy comes from the echo channel's destructor.
  EXPECT_EQ(Refused, 50);
  EXPECT_EQ(Tail, (std::vector<std::string>{
                      R"({"error":"","message":"more than 50 commands a second; closing"})",
                      R"({"event":"OnDestroy"})"}));
  // A flood ends with policy_error, unlike the going_away close that Stop produces.
  EXPECT_EQ(Page.CloseCode(), websocket::close_code::policy_error);
}

TEST_F(GatewaySessionTest, StopDestroysEveryControlAndClosesItsSocket) {
  Start({});
  TPage Page(Gateway->Port());
  ASSERT_EQ(Page.Open(Origin()), http::status::switching_protocols);
  Page.Send(R"({"get":"W"})");
  EXPECT_EQ(Page.Read(), R"({"ok":{"get":"W"}})");
  // Stop is called here with no duration and posted so it runs on the Io thread.
  asio::post(Io, [this] { Gateway->Stop(); });
  EXPECT_EQ(Page.Read(), R"({"event":"OnDestroy"})");  // the page still hears the control go
  EXPECT_EQ(Page.Read(), std::nullopt);
  EXPECT_EQ(Page.CloseCode(), websocket::close_code::going_away);
  EXPECT_TRUE(Log.WaitDestroyed(1));
}

// The real control behind the gateway: the chat-server check answers for it.
class GatewayControlTest : public GatewaySessionTest {
 protected:
  // Program startup runs once for the whole suite with a platform on a throwaway io_context; the
  // matching shutdown runs after the last test.
  static void SetUpTestSuite() {
    asio::io_context Scratch;
    TPosixPlatform Platform(Scratch);
    ProgramStartup(Platform);
  }
  static void TearDownTestSuite() { ProgramShutdown(); }

  // The platform used by the real channels is built on the fixture's Io, the one the gateway
  // thread runs.
  TPosixPlatform Platform{Io};
};

TEST_F(GatewayControlTest, InputsNamingAServerOffTheListFailWithAnErrorReply) {
  TGatewayConfig Config;
  Config.AllowedServers = {"127.0.0.79"};  // nothing listens there: the connection just fails
  // MurmoChannelFactory builds real controls, so a refused put is answered by the guard instead of
  // reaching a control.
  Start(Config, MurmoChannelFactory(Platform, TSessionOptions{}));
  TPage Page(Gateway->Port());
  ASSERT_EQ(Page.Open(Origin()), http::status::switching_protocols);

  Page.Send(R"({"put":"Inputs","value":"Ann;ann-1;127.0.0.1;1;0;;1;Player"})");
  EXPECT_EQ(Page.Read(),
            R"({"error":"Inputs","message":"chat server \"127.0.0.1\" is not allowed by this gateway"})");
  Page.Send(R"({"get":"Inputs"})");
  EXPECT_EQ(Page.Read(), R"({"get":"Inputs","value":""})");  // the refused put never reached the control

  Page.Send(R"({"put":"Inputs","value":"Ann;ann-1;127.0.0.79;1;0;;1;Player"})");
  // An allowed server passes the guard; the control first sends a message containing Connecting,
  // then acknowledges the put.
  const std::optional<std::string> Connecting = Page.Read();
  ASSERT_TRUE(Connecting);
  EXPECT_NE(Connecting->find("Connecting"), std::string::npos) << *Connecting;
  EXPECT_EQ(Page.Read(), R"({"ok":"Inputs"})");
}

}  // namespace
}  // namespace murmo

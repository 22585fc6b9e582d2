// The loopback door against a real Beast client on 127.0.0.1.
#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "asset_fixture.h"
#include "shell/bridge.h"
#include "shell/loopback.h"
#include "support/eventually.h"

namespace kelvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Registers a "ping" command, starts a loopback server over a bridge and a small asset table, and
// stops it after each test.
class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    // Answers "pong <who>", or passes on the argument error when "who" is missing.
    table_.add_inline("ping", [](CommandContext ctx) -> CommandResult {
      auto who = ctx.arg<std::string>("who");
      if (!who) return fail(who.error());
      return answer(OJson("pong " + *who));
    });
    // start returns a Result; the server supplies its port, token and origin.
    auto s = LoopbackServer::start(bridge_, assets_.table());
    ASSERT_TRUE(s) << s.error();
    server_ = *s;
  }
  void TearDown() override {
    server_->stop();
    // A session that had joined before the stop may still attach and detach: wait until it has left.
    EXPECT_TRUE(testing::eventually([&] { return server_->open_sessions() == 0 && bridge_.attached() == 0; }));
  }

  // The status of a WebSocket upgrade to `target` with `origin` (empty: no Origin header).
  int upgrade_status(const std::string& target, const std::string& origin) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    websocket::response_type res;
    beast::error_code ec;
    // The error code is taken and ignored, so a refused upgrade returns its status instead of
    // throwing.
    ws.handshake(res, fmt::format("127.0.0.1:{}", server_->port()), target, ec);
    return static_cast<int>(res.result_int());
  }

  // A bridge socket of the page, opened with the run's token and the server's Origin.
  websocket::stream<tcp::socket> open_bridge(asio::io_context& io, const LoopbackServer* server = nullptr) {
    if (!server) server = server_.get();
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
    websocket::stream<tcp::socket> ws(std::move(socket));
    auto origin = server->origin();
    ws.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
    // This handshake throws if refused, which fails the test.
    ws.handshake(fmt::format("127.0.0.1:{}", server->port()), "/bridge?token=" + server->token());
    return ws;
  }

  testing::TestAssets assets_{{{"/index.html", "<html><body><div id=\"root\"></div></body></html>"},
                               {"/assets/app.js", "1"}}};
  StateRegistry registry_;
  CommandTable table_;
  Bridge bridge_{registry_, table_};
  std::shared_ptr<LoopbackServer> server_;
};

TEST_F(Loopback, RefusesAMissingOrWrongTokenAndAForeignOrigin) {
  std::string good = "/bridge?token=" + server_->token();
  EXPECT_EQ(upgrade_status("/bridge", server_->origin()), 403);
  EXPECT_EQ(upgrade_status("/bridge?token=", server_->origin()), 403);
  EXPECT_EQ(upgrade_status("/bridge?token=" + server_->token() + "x", server_->origin()), 403);
  EXPECT_EQ(upgrade_status(good, ""), 403);
  EXPECT_EQ(upgrade_status(good, "http://evil.example"), 403);
  EXPECT_EQ(upgrade_status(good, "http://localhost:" + std::to_string(server_->port())), 403);
  EXPECT_EQ(upgrade_status("/elsewhere?token=" + server_->token(), server_->origin()), 403);
  EXPECT_EQ(upgrade_status(good, server_->origin()), 101);
}

TEST_F(Loopback, ServesThePageWithItsPolicy) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  // One connection carries all three requests in turn.
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
  // A query on "/" still serves the page, and an unknown path falls back to the page; both carry
  // the policy, while a script does not.
  for (auto [target, type, has_policy] : {std::tuple{"/?token=abc", "text/html", true},
                                          std::tuple{"/assets/app.js", "text/javascript", false},
                                          std::tuple{"/missing", "text/html", true}}) {
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    http::write(stream, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(stream, buf, res);
    EXPECT_EQ(res.result(), http::status::ok) << target;
    EXPECT_EQ(res[http::field::content_type], type) << target;
    EXPECT_EQ(res.count("Content-Security-Policy") == 1, has_policy) << target;
  }
}

TEST_F(Loopback, CarriesACommandAndAnEvent) {
  asio::io_context io;
  auto ws = open_bridge(io);

  auto read = [&ws] {
    beast::flat_buffer buf;
    ws.read(buf);
    return Json::parse(beast::buffers_to_string(buf.data()));
  };
  // A call carries id, cmd and args; the reply echoes the id with kind, ok and result.
  ws.write(asio::buffer(std::string(R"({"id":1,"cmd":"ping","args":{"who":"page"}})")));
  EXPECT_EQ(read(), Json::parse(R"({"kind":"reply","id":1,"ok":true,"result":"pong page"})"));
  ws.write(asio::buffer(std::string(R"({"id":2,"cmd":"ping","args":{}})")));
  // The missing argument's message is wrapped with the argument and command names.
  EXPECT_EQ(read()["error"], "invalid args `who` for command `ping`: command ping missing required key who");
  ws.write(asio::buffer(std::string(R"({"id":3,"cmd":"nope"})")));
  EXPECT_EQ(read()["error"], "Command nope not found");

  // The event is emitted only once the bridge counts the socket attached.
  ASSERT_TRUE(testing::eventually([&] { return bridge_.attached() == 1; }));
  ASSERT_TRUE(bridge_.emit_json("graph_edge_triggered", OJson{{"instanceId", "i1"}}));
  EXPECT_EQ(read(), Json::parse(R"({"kind":"event","event":"graph_edge_triggered","payload":{"instanceId":"i1"}})"));
  ws.close(websocket::close_code::normal);
}

// Texts a page could send that once ended a socket's reading, or the program: each one with an id is
// answered on the socket, and the socket answers the next call; the page's sink leaves with its socket.
TEST_F(Loopback, HostileMessagesLeaveTheSocketAnswering) {
  // A command that ignores its arguments, so the hostile args below reach a handler that accepts
  // anything.
  table_.add_inline("get_platform", [](CommandContext) -> CommandResult { return OJson("linux"); });
  asio::io_context io;
  auto ws = open_bridge(io);
  auto read = [&ws] {
    beast::flat_buffer buf;
    ws.read(buf);
    return Json::parse(beast::buffers_to_string(buf.data()));
  };
  struct Case {
    std::string text;
    bool answered;
  };
  // The hostile texts include NUL-prefixed keys inside args, nested in args and at top level, a
  // duplicated key, 1000 levels of nesting, and an object as id. Texts with no usable id get no
  // reply.
  const Case cases[] = {
      {R"({"id":7,"cmd":"get_platform","args":{"\u0000repeated":[]}})", true},
      {R"({"id":7,"cmd":"get_platform","args":{"a":{"\u0000repeated":5}}})", true},
      {R"({"id":7,"cmd":"get_platform","\u0000repeated":{}})", true},
      {R"({"id":7,"cmd":"get_platform","\u0000repeated":[1]})", true},
      {R"({"id":7,"cmd":"ping","args":{"who":"x","who":"y"}})", true},
      {R"({"id":7,"cmd":"ping","args":)" + std::string(1000, '[') + std::string(1000, ']') + "}", true},
      {R"({"id":{"\u0000repeated":[]},"cmd":5})", true},
      {"{}", false},
      {"5", false},
      {R"({"\u0000repeated":[]})", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ws.write(asio::buffer(c.text));
    if (c.answered) {
      auto reply = read();
      EXPECT_EQ(reply["kind"], "reply");
      // The reply echoes the sent id even when it is an object.
      EXPECT_EQ(reply["id"], Json::parse(c.text)["id"]);
    }
    ++n;
    // After every hostile text, a ping numbered 1, 2, … must get its exact reply on the same
    // socket.
    ws.write(asio::buffer(fmt::format(R"({{"id":{},"cmd":"ping","args":{{"who":"page"}}}})", n)));
    EXPECT_EQ(read(), (Json{{"kind", "reply"}, {"id", n}, {"ok", true}, {"result", "pong page"}}));
  }
  ws.close(websocket::close_code::normal);
  // Closing the socket detaches its sink from the bridge.
  EXPECT_TRUE(testing::eventually([&] { return bridge_.attached() == 0; }));
}

// Ended sessions leave the server's group; stopping the server ends the ones still open.
TEST_F(Loopback, ForgetsEndedSessionsAndStopEndsTheRest) {
  asio::io_context io;
  auto first = open_bridge(io);
  auto second = open_bridge(io);
  // Both sessions must be counted before one is closed.
  ASSERT_TRUE(testing::eventually([&] { return server_->open_sessions() == 2; }));
  first.close(websocket::close_code::normal);
  ASSERT_TRUE(testing::eventually([&] { return server_->open_sessions() == 1; }));

  server_->stop();
  beast::flat_buffer buf;
  beast::error_code ec;
  // After stop the still-open socket reads an error rather than blocking.
  second.read(buf, ec);
  EXPECT_TRUE(ec);
  EXPECT_TRUE(testing::eventually([&] { return server_->open_sessions() == 0; }));
}

// A page that reads nothing: its queue fills, and once it has stayed full past the time-out the page
// loses its socket; the bridge forgets it.
TEST_F(Loopback, DropsAPageThatStopsReading) {
  // A second server with a 256 KiB queue and a 50 ms stall time-out; the fixture's server is
  // untouched.
  auto s = LoopbackServer::start(bridge_, assets_.table(), "",
                                 {.max_bytes = 256 * 1024, .stall_timeout = std::chrono::milliseconds(50)});
  ASSERT_TRUE(s) << s.error();
  auto bounded = *s;
  asio::io_context io;
  auto ws = open_bridge(io, bounded.get());
  ASSERT_TRUE(testing::eventually([&] { return bounded->open_sessions() == 1 && bridge_.attached() == 1; }));

  // Enough to fill the kernel's buffers and then the queue; the events stop there should none be refused.
  OJson payload{{"blob", std::string(256 * 1024, 'x')}};
  int events = 0;
  EXPECT_TRUE(testing::eventually(
      [&] {
        // One event is sent per poll until 400 have gone or the session is dropped. Every emit
        // must still return true while the page's queue is full.
        if (events < 400) {
          ++events;
          EXPECT_TRUE(bridge_.emit_json("graph_edge_triggered", payload));
        }
        return bounded->open_sessions() == 0;
      },
      std::chrono::seconds(30)));
  EXPECT_TRUE(testing::eventually([&] { return bridge_.attached() == 0; }));
  // TearDown stops only the fixture's server, so this one is stopped here.
  bounded->stop();
}

}  // namespace
}  // namespace kelvane

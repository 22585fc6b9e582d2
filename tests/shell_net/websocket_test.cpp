/*
 * Drives the WebSocket commands against EchoServer through a FakeApp. Connect returns a numeric
 * id, send writes Text or Close messages, and what the peer sends arrives as events carrying the
 * id and the message. Each test gets its own server and app, and messages filters the app's events
 * down to one connection. The tests cover ordering, independent ids, closes from either side, the
 * 64 KiB binary limit, dropping a peer that stops reading, closing everything on exit, and the
 * exact errors for bad connects and sends.
 */
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "shell_net/echo_server.h"
#include "shell_net/shell_net.h"
#include "shell_net/websocket_client.h"
#include "shell_net/websocket_commands.h"
#include "support/eventually.h"
#include "support/fake_app.h"

namespace kelvane::shell_net {
namespace {

using testing::EchoServer;
using testing::eventually;

constexpr const char* kConnect = "plugin:websocket|connect";
constexpr const char* kSend = "plugin:websocket|send";

// Builds the form that send takes and that events carry: type Text, with the string as data.
Json text_message(const std::string& data) { return Json{{"type", "Text"}, {"data", data}}; }

class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { register_commands(app.commands); }

  // A null config takes the defaults. A failed connect records a test failure and returns 0.
  std::uint64_t connect(const std::string& url) {
    auto r = app.invoke(kConnect, Json{{"url", url}, {"config", nullptr}});
    EXPECT_TRUE(r) << r.error();
    EXPECT_TRUE(r && r->is_number_unsigned());
    return r ? r->get<std::uint64_t>() : 0;
  }
  // When to is given, the send goes through another FakeApp, for connections registered on that
  // app.
  CommandResult send(std::uint64_t id, Json message, testing::FakeApp* to = nullptr) {
    return (to ? *to : app).invoke(kSend, Json{{"id", id}, {"message", message}});
  }

  // The messages delivered for one connection, in order.
  std::vector<Json> messages(std::uint64_t id, const testing::FakeApp* of = nullptr) {
    // Every connection shares one event name, so events are filtered by the id in their payload.
    std::vector<Json> out;
    for (const auto& e : (of ? *of : app).emitted(kWebSocketMessageEvent))
      if (e.payload.at("id") == id) out.push_back(e.payload.at("message"));
    return out;
  }

  // Declared before app, so the app is destroyed first, while the server is still running.
  EchoServer server;
  testing::FakeApp app;
};

TEST_F(WebSocketTest, TextGoesBothWaysInOrder) {
  auto id = connect(server.url());
  std::vector<std::string> sent;
  // Fifty texts sent one after another must be read by the server in that order and come back as
  // fifty events, also in order.
  for (int i = 0; i < 50; ++i) {
    sent.push_back("frame " + std::to_string(i));
    auto r = send(id, text_message(sent.back()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
  }
  ASSERT_TRUE(eventually([&] { return messages(id).size() == sent.size(); }));
  EXPECT_EQ(server.received(), sent);
  auto got = messages(id);
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i], text_message(sent[i]));
}

TEST_F(WebSocketTest, IdsAreUniqueAndConnectionsIndependent) {
  auto a = connect(server.url());
  auto b = connect(server.url());
  // Two connections to the same URL still get distinct ids.
  EXPECT_NE(a, b);
  ASSERT_TRUE(send(b, text_message("to b")));
  ASSERT_TRUE(eventually([&] { return messages(b).size() == 1; }));
  // The echo for b must not be delivered under a's id.
  EXPECT_TRUE(messages(a).empty());
}

TEST_F(WebSocketTest, ClientCloseSendsCodeAndReasonAndForgetsTheId) {
  auto id = connect(server.url());
  auto r = send(id, Json{{"type", "Close"}, {"data", {{"code", 1000}, {"reason", "Disconnected by client"}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  // ended reaching 1 shows that the server read the close frame and finished its session.
  ASSERT_TRUE(eventually([&] { return server.ended() == 1; }));
  auto closes = server.closes();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].code, 1000);
  EXPECT_EQ(std::string(closes[0].reason.data(), closes[0].reason.size()), "Disconnected by client");
  // Forgotten at once: the peer's answer reaches nobody and the id is unknown.
  EXPECT_TRUE(messages(id).empty());
  auto again = send(id, text_message("late"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "WebSocket connection not found");
}

TEST_F(WebSocketTest, PeerCloseFrameAndLostConnectionEndTheConnection) {
  struct Case {
    std::string trigger;
    Json close;
  };
  // A close frame from the server delivers its code and reason. A dropped connection delivers a
  // Close whose data is null, because no close frame arrived.
  for (const auto& c : std::vector<Case>{
           {"close", Json{{"type", "Close"}, {"data", {{"code", 4000}, {"reason", "server says bye"}}}}},
           {"drop", Json{{"type", "Close"}, {"data", nullptr}}},
       }) {
    SCOPED_TRACE(c.trigger);
    auto id = connect(server.url());
    ASSERT_TRUE(send(id, text_message(c.trigger)));
    ASSERT_TRUE(eventually([&] { return !messages(id).empty(); }));
    EXPECT_EQ(messages(id), std::vector<Json>{c.close});
    // This is polled because the id is forgotten on another thread, some time after the peer's
    // close.
    ASSERT_TRUE(eventually([&] { return !send(id, text_message("after")); }));
    EXPECT_EQ(send(id, text_message("after")).error(), "WebSocket connection not found");
  }
}

Json close_message(int code, const std::string& reason) {
  return Json{{"type", "Close"}, {"data", {{"code", code}, {"reason", reason}}}};
}

TEST_F(WebSocketTest, BinaryFramesArriveAsBytesUpTo64KiB) {
  auto id = connect(server.url());
  ASSERT_TRUE(send(id, text_message("binary")));
  ASSERT_TRUE(send(id, text_message("binary 65536")));
  ASSERT_TRUE(eventually([&] { return messages(id).size() == 2; }));
  // The three fixed bytes arrive as a JSON array of numbers.
  EXPECT_EQ(messages(id)[0], (Json{{"type", "Binary"}, {"data", {0, 1, 255}}}));
  auto largest = messages(id)[1];
  EXPECT_EQ(largest["type"], "Binary");
  // Exactly 65536 bytes, the limit itself, arrive whole; the last one is 65535 mod 256 = 255.
  ASSERT_EQ(largest["data"].size(), 65536u);
  EXPECT_EQ(largest["data"][65535], 255);
}

// Each byte would become a JSON number for the page: a larger binary message is refused, whatever
// follows it is read past, and both ends hear close 1009.
TEST_F(WebSocketTest, ALargerBinaryMessageEndsTheConnection) {
  // The sizes are one byte over the limit and 4 MiB; both must end the same way.
  for (std::size_t size : {std::size_t{65537}, std::size_t{4} << 20}) {
    SCOPED_TRACE(size);
    // The server's close list grows across cases, so the count is taken first in order to wait for
    // exactly one more.
    auto before = server.closes().size();
    auto id = connect(server.url());
    ASSERT_TRUE(send(id, text_message(fmt::format("binary {}", size))));
    ASSERT_TRUE(eventually([&] { return !messages(id).empty(); }));
    EXPECT_EQ(messages(id), std::vector<Json>{close_message(1009, "binary message too big")});
    ASSERT_TRUE(eventually([&] { return server.closes().size() == before + 1; }));
    EXPECT_EQ(server.closes().back().code, 1009);
    EXPECT_EQ(send(id, text_message("after")).error(), "WebSocket connection not found");
  }
}

// A peer that reads nothing: once the connection's queue is full, texts are refused, and when it has
// stayed full past the time-out the peer is dropped and the page hears a close.
TEST_F(WebSocketTest, APeerThatStopsReadingIsDroppedWhenItsQueueStaysFull) {
  testing::FakeApp bounded;
  // A 256 KiB queue and a 50 ms stall time-out make the queue fill and the drop happen quickly.
  // register_websocket_commands ties bounded to these clients rather than to the fixture app's
  // commands.
  auto clients = WebSocketClients::create({.max_bytes = 256 * 1024, .stall_timeout = std::chrono::milliseconds(50)});
  register_websocket_commands(bounded.commands, clients);
  auto r = bounded.invoke(kConnect, Json{{"url", server.url()}, {"config", nullptr}});
  ASSERT_TRUE(r) << r.error();
  auto id = r->get<std::uint64_t>();
  // After "stall", the server reads nothing more on this connection.
  ASSERT_TRUE(send(id, text_message("stall"), &bounded));

  // Enough to fill the kernel's buffers and then the queue; the sends stop there should none be refused.
  auto frame = text_message(std::string(256 * 1024, 'x'));
  // Each poll sends at most one 256 KiB frame, 400 at most in all (100 MiB), and keeps the error
  // text of every refused send.
  int sends = 0;
  std::vector<std::string> refusals;
  ASSERT_TRUE(eventually(
      [&] {
        if (sends < 400) {
          ++sends;
          if (auto sent = send(id, frame, &bounded); !sent) refusals.push_back(sent.error());
        }
        return !messages(id, &bounded).empty();
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(messages(id, &bounded), std::vector<Json>{close_message(1008, "peer stopped reading")});
  ASSERT_FALSE(refusals.empty());
  // The first refusal is the full queue, which comes before the drop.
  EXPECT_EQ(refusals[0], "WebSocket send queue is full");
  EXPECT_EQ(send(id, frame, &bounded).error(), "WebSocket connection not found");
  // running() reaching 0 shows that the dropped connection's task has finished.
  EXPECT_TRUE(eventually([&] { return clients->running() == 0; }));
}

TEST_F(WebSocketTest, ExitClosesEveryConnectionGoingAway) {
  connect(server.url());
  close_all_websocket_connections(std::chrono::seconds(5));
  // This is polled because the close frame reaches the server's read loop on its own thread.
  ASSERT_TRUE(eventually([&] { return server.closes().size() == 1; }));
  EXPECT_EQ(server.closes()[0].code, 1001);
}

// Binds an ephemeral port and releases it on return, so a connect to that port is expected to be
// refused.
std::uint16_t refused_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return a.local_endpoint().port();  // closed again when `a` goes
}

TEST_F(WebSocketTest, ConnectFailuresAreReported) {
  // This server answers every upgrade with HTTP 404.
  EchoServer declining(true);
  auto closed = refused_port();
  struct Case {
    Json args;
    std::string contains;
  };
  // The cases cover a bad scheme, an out-of-range port, no host, a refused TCP connect, a declined
  // upgrade, TLS to a plain server, a non-object config and a missing url. Errors are matched by
  // substring, since system text can follow.
  std::vector<Case> cases{
      {{{"url", "http://127.0.0.1/"}}, "invalid WebSocket URL \"http://127.0.0.1/\": the scheme must be ws or wss"},
      {{{"url", "ws://127.0.0.1:99999/"}}, "invalid port"},
      {{{"url", "ws:///path"}}, "no host"},
      {{{"url", fmt::format("ws://127.0.0.1:{}", closed)}}, fmt::format("connecting to 127.0.0.1:{} failed", closed)},
      {{{"url", declining.url()}}, fmt::format("WebSocket handshake with 127.0.0.1:{} failed", declining.port())},
      {{{"url", fmt::format("wss://127.0.0.1:{}/", server.port())}},
       fmt::format("TLS handshake with 127.0.0.1:{} failed", server.port())},
      {{{"url", server.url()}, {"config", 5}}, "invalid args `config` for command `plugin:websocket|connect`"},
      {Json::object(), "missing required key url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto r = app.invoke(kConnect, c.args);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.contains), std::string::npos) << r.error();
  }
}

TEST_F(WebSocketTest, SendRefusesUnknownIdsAndMalformedMessages) {
  auto id = connect(server.url());
  struct Case {
    Json args;
    std::string error;
  };
  // WebSocket reserves code 1005 for "no status received", so it cannot be sent. A 124-byte reason
  // is one byte over the 123-byte limit.
  std::vector<Case> cases{
      {{{"id", id + 1000}, {"message", text_message("x")}}, "WebSocket connection not found"},
      {{{"id", id}, {"message", {{"type", "Ping"}, {"data", nullptr}}}},
       "invalid args `message` for command `plugin:websocket|send`: unknown variant `Ping`, expected `Text` or `Close`"},
      {{{"id", id}, {"message", {{"type", "Text"}, {"data", 3}}}},
       "invalid args `message` for command `plugin:websocket|send`: invalid type: integer `3`, expected a string"},
      {{{"id", id}, {"message", {{"type", "Close"}, {"data", {{"code", 1005}, {"reason", ""}}}}}},
       "invalid args `message` for command `plugin:websocket|send`: close code 1005 may not be sent"},
      {{{"id", id}, {"message", {{"type", "Close"}, {"data", {{"code", 1000}, {"reason", std::string(124, 'r')}}}}}},
       "invalid args `message` for command `plugin:websocket|send`: close reason is longer than 123 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto r = app.invoke(kSend, c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // None of them touched the connection.
  ASSERT_TRUE(send(id, text_message("still here")));
  // Exactly one message means that none of the refused sends reached the server to be echoed.
  ASSERT_TRUE(eventually([&] { return messages(id).size() == 1; }));
}

}  // namespace
}  // namespace kelvane::shell_net

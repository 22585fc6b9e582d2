// The kept HTTPS connection against a fake peer: what is sent again, interim answers, answers
// without a body, the server's 408 and the connection's own close.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "common/https_request.h"
#include "common/runtime.h"
#include "common/tls_client.h"
#include "fakes/https_fake.h"
#include "fakes/twitch/test_ca.h"
#include "support/eventually.h"

namespace kelvane::tls::test {
namespace {

using testing::HttpsFake;
using verb = boost::beast::http::verb;
using Reply = HttpsFake::Reply;
// The n-th request (from 1) to its target gets this reply.
using Script = std::function<Reply(const HttpsFake::Request&, std::size_t n)>;

// Long enough never to end an exchange that works, even under a sanitizer on a loaded machine.
constexpr HttpsTimeouts kPatient{std::chrono::seconds(5), std::chrono::seconds(5)};

class KeptConnection : public ::testing::Test {
 protected:
  KeptConnection()
      : fake([this](boost::asio::ssl::context& ctx) { ca.issue(ctx, {"IP:127.0.0.1"}); },
             [this](HttpsFake::Request r) { return answer(std::move(r)); }) {}

  void script(Script s) {
    std::lock_guard lk(mutex);
    script_ = std::move(s);
  }
  std::size_t seen(const std::string& target) {
    std::lock_guard lk(mutex);
    return seen_[target];
  }
  HttpsConnection connection() {
    auto ctx = make_client_context(ca.pem());
    EXPECT_TRUE(ctx.has_value());
    return HttpsConnection(*ctx, {"127.0.0.1", fake.port()}, kPatient);
  }
  static HttpsResult<HttpsResponse> ask(const HttpsConnection& c, verb method, std::string target,
                                        bool status_first = false) {
    return rt::block_on(c.request({.method = method, .target = std::move(target), .status_first = status_first}));
  }

  Reply answer(HttpsFake::Request r) {
    std::lock_guard lk(mutex);
    auto n = ++seen_[r.target];
    return script_ ? script_(r, n) : Reply{.body = "ok"};
  }

  testing::TestCa ca;
  std::mutex mutex;
  Script script_;
  std::map<std::string, std::size_t> seen_;
  HttpsFake fake;  // last: it stops before what its handler uses goes
};

// The server took the request and the connection died before any answer: only a request whose
// repeat is harmless goes again on its own.
TEST_F(KeptConnection, OnlyAnIdempotentRequestIsSentAgainAfterTheServerMayHaveActed) {
  const std::pair<verb, bool> cases[] = {
      {verb::get, true},     {verb::head, true},  {verb::put, true},   {verb::delete_, true},
      {verb::options, true}, {verb::post, false}, {verb::patch, false},
  };
  for (const auto& [method, again] : cases) {
    SCOPED_TRACE(std::string(boost::beast::http::to_string(method)));
    auto target = "/act-" + std::string(boost::beast::http::to_string(method));
    script([&](const HttpsFake::Request& r, std::size_t n) {
      return r.target == target && n == 1 ? Reply{.drop = true} : Reply{.body = "done"};
    });
    auto c = connection();
    ASSERT_TRUE(ask(c, verb::get, "/warm").has_value());
    auto r = ask(c, method, target);
    EXPECT_EQ(r.has_value(), again);
    EXPECT_EQ(seen(target), again ? 2u : 1u);
    if (again) EXPECT_EQ(r->status, 200u);
  }
}

TEST_F(KeptConnection, InterimAnswersAreReadPastToTheFinalOne) {
  struct Case {
    const char* name;
    std::string raw;
    bool status_first;
    unsigned status;
    std::string body;
  };
  const std::string final_answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal";
  const std::string hint = "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n";
  std::string many;
  for (int i = 0; i < 20; ++i) many += hint;
  const Case cases[] = {
      {"103 Early Hints", hint + final_answer, false, 200, "final"},
      {"103 Early Hints, status first", hint + final_answer, true, 200, "final"},
      {"100, 102 and 103", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + hint + final_answer,
       false, 200, "final"},
      {"twenty hints", many + final_answer, false, 200, "final"},
      {"a hint before an error", hint + "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", false, 404, "gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script([&](const HttpsFake::Request& r, std::size_t) {
      return r.target == "/first" ? Reply{.raw = c.raw} : Reply{.body = "second"};
    });
    auto conn = connection();
    auto first = ask(conn, verb::get, "/first", c.status_first);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->status, c.status);
    if (c.status == 200) EXPECT_EQ(first->body, c.body);
    // The connection is not left holding the first one's answer for the next request.
    auto second = ask(conn, verb::get, "/second");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->body, "second");
  }
  // The same on a connection of its own.
  script([&](const HttpsFake::Request&, std::size_t) { return Reply{.raw = hint + final_answer}; });
  auto ctx = make_client_context(ca.pem());
  auto once = rt::block_on(https_request(**ctx, {"127.0.0.1", fake.port()}, {.target = "/once"}, kPatient));
  ASSERT_TRUE(once.has_value());
  EXPECT_EQ(once->status, 200u);
  EXPECT_EQ(once->body, "final");
}

TEST_F(KeptConnection, ASwitchOfProtocolsOrEndlessHintsEndTheConnection) {
  const std::string hint = "HTTP/1.1 103 Early Hints\r\n\r\n";
  std::string endless;
  for (int i = 0; i < 100; ++i) endless += hint;
  script([&](const HttpsFake::Request& r, std::size_t) {
    if (r.target == "/switch") return Reply{.raw = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n"};
    if (r.target == "/hints") return Reply{.raw = endless};
    return Reply{.body = "after"};
  });
  auto c = connection();
  auto switched = ask(c, verb::get, "/switch");
  ASSERT_TRUE(switched.has_value());
  EXPECT_EQ(switched->status, 101u);
  EXPECT_EQ(ask(c, verb::get, "/next")->body, "after");
  EXPECT_EQ(fake.connections(), 2u);
  EXPECT_FALSE(ask(c, verb::get, "/hints").has_value());
  EXPECT_EQ(ask(c, verb::get, "/next")->body, "after");
}

// HEAD, 204 and 304 have no body whatever their header says; the next answer on the connection is
// read as the next one.
TEST_F(KeptConnection, AnswersWithoutABodyEndWithTheirHeader) {
  struct Case {
    const char* name;
    verb method;
    Reply reply;
    unsigned status;
  };
  const Case cases[] = {
      {"HEAD", verb::head, {.body = "a body that is never sent"}, 200},
      {"HEAD with a length above the cap", verb::head,
       {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\n\r\n"}, 200},
      {"HEAD of a chunked answer", verb::head, {.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"}, 200},
      {"204 with a length", verb::get, {.raw = "HTTP/1.1 204 No Content\r\nContent-Length: 100\r\n\r\n"}, 204},
      {"304 with a length", verb::get, {.raw = "HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n"}, 304},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script([&](const HttpsFake::Request& r, std::size_t) { return r.target == "/bare" ? c.reply : Reply{.body = "next"}; });
    auto conn = connection();
    const auto before = fake.connections();
    auto bare = ask(conn, c.method, "/bare");
    ASSERT_TRUE(bare.has_value()) << failure_text(bare.error(), {"127.0.0.1", fake.port()});
    EXPECT_EQ(bare->status, c.status);
    EXPECT_EQ(bare->body, "");
    auto next = ask(conn, verb::get, "/next");
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->body, "next");
    EXPECT_EQ(fake.connections(), before + 1);
  }
}

// RFC 9110 15.5.9: a server may send 408 on a connection it is about to close. On a kept connection
// that is the connection's end, not the request's answer.
TEST_F(KeptConnection, A408OnAKeptConnectionSendsTheRequestOnceOnANewOne) {
  for (verb method : {verb::get, verb::post}) {
    SCOPED_TRACE(std::string(boost::beast::http::to_string(method)));
    {
      // Sent while the connection was idle, before the request.
      auto c = connection();
      const auto before = fake.connections();
      ASSERT_TRUE(ask(c, verb::get, "/warm").has_value());
      fake.time_out_idle();
      auto r = ask(c, method, "/after-idle");
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->status, 200u);
      EXPECT_EQ(seen("/after-idle"), 1u);
      EXPECT_EQ(fake.connections(), before + 2);
    }
    {
      // The answer to the request on the kept connection.
      script([](const HttpsFake::Request& r, std::size_t n) {
        return r.target == "/timed-out" && n == 1 ? Reply{.status = 408, .body = "", .close = true} : Reply{};
      });
      auto c = connection();
      ASSERT_TRUE(ask(c, verb::get, "/warm").has_value());
      auto r = ask(c, method, "/timed-out");
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->status, 200u);
      EXPECT_EQ(seen("/timed-out"), 2u);
      script(nullptr);
      std::lock_guard lk(mutex);
      seen_.clear();
    }
  }
  // On a new connection a 408 is the answer: nothing was kept that could have timed out.
  script([](const HttpsFake::Request&, std::size_t) { return Reply{.status = 408, .body = "", .close = true}; });
  auto c = connection();
  auto r = ask(c, verb::get, "/fresh");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 408u);
  EXPECT_EQ(seen("/fresh"), 1u);
}

TEST_F(KeptConnection, CloseEndsTheKeptConnectionAndALaterRequestOpensANewOne) {
  auto c = connection();
  ASSERT_TRUE(ask(c, verb::get, "/one").has_value());
  ASSERT_EQ(fake.open_connections(), 1u);
  rt::block_on(c.close());
  EXPECT_TRUE(testing::eventually([&] { return fake.open_connections() == 0; }));
  ASSERT_TRUE(ask(c, verb::get, "/two").has_value());
  EXPECT_EQ(fake.connections(), 2u);
  rt::block_on(c.close());
  rt::block_on(c.close());  // twice is once
  EXPECT_TRUE(testing::eventually([&] { return fake.open_connections() == 0; }));
}

}  // namespace
}  // namespace kelvane::tls::test

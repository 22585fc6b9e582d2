/*
 * Tests the OAuth callback listener, both through the plugin:oauth commands and through
 * start_loopback_listener directly. A listener takes the first free port of its list, answers each
 * request with a page, and stops once a handler takes a redirect; after that, cancel no longer
 * knows its port. Handlers run after the browser has its answer, so the tests poll with
 * eventually. BusyPort holds ports that the listener must skip.
 */
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <mutex>

#include "shell_net/http_get.h"
#include "shell_net/loopback_listener.h"
#include "shell_net/shell_net.h"
#include "support/eventually.h"
#include "support/fake_app.h"

namespace kelvane::shell_net {
namespace {

using testing::eventually;
using testing::http_get;
namespace asio = boost::asio;

// Holds a loopback port for the test, as another program would.
struct BusyPort {
  asio::io_context io;
  // Port 0 binds an ephemeral port, which port() reports; the acceptor holds it for as long as the
  // object lives.
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

class OAuthTest : public ::testing::Test {
 protected:
  void SetUp() override { register_commands(app.commands); }

  // Returns the port that the listener took. On failure it records a test failure and returns 0,
  // so callers can assert on the result.
  std::uint16_t start(Json config) {
    auto r = app.invoke("plugin:oauth|start", Json{{"config", config}});
    EXPECT_TRUE(r) << r.error();
    return r ? r->get<std::uint16_t>() : 0;
  }

  testing::FakeApp app;
};

TEST_F(OAuthTest, SkipsBusyPortsAndDeliversTheFirstRedirectOnce) {
  BusyPort busy;
  // The listener must fail on the held port and move on to 0, which asks the system for any free
  // port.
  auto port = start({{"ports", {busy.port(), 0}}});
  ASSERT_NE(port, 0);
  EXPECT_NE(port, busy.port());

  // The browser's icon request is not the redirect.
  auto icon = http_get(port, "/favicon.ico");
  // A path other than / is answered with 404 and is not delivered as a redirect.
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 404);
  EXPECT_TRUE(app.emitted("oauth://url").empty());

  auto page = http_get(port, "/?code=a%2Bb&state=s1");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Please return to the app."), std::string::npos);
  ASSERT_TRUE(eventually([&] { return app.emitted("oauth://url").size() == 1; }));
  // The delivered URL is rebuilt with localhost and the port, and keeps its query still
  // percent-encoded (a%2Bb).
  EXPECT_EQ(app.emitted("oauth://url")[0].payload, Json(fmt::format("http://localhost:{}/?code=a%2Bb&state=s1", port)));

  // Then it stops and frees the port.
  ASSERT_TRUE(eventually([&] { return !http_get(port, "/?code=again"); }));
  // There is still one delivery: the second redirect found the listener already closed.
  EXPECT_EQ(app.emitted("oauth://url").size(), 1u);
  // A listener that has stopped is forgotten, so cancelling its port is an error.
  auto cancel = app.invoke("plugin:oauth|cancel", Json{{"port", port}});
  ASSERT_FALSE(cancel);
  EXPECT_EQ(cancel.error(), fmt::format("no OAuth listener is running on port {}", port));
}

TEST_F(OAuthTest, AListenerServesUntilItsHandlerTakesARequest) {
  std::mutex mutex;
  std::vector<std::string> seen;
  // The handler accepts only a URL ending in state=mine. Every other request is still handed to
  // it, but is refused, so the listener keeps serving.
  auto port = start_loopback_listener({0}, default_callback_page(), [&](std::string url) {
    std::lock_guard lk(mutex);
    seen.push_back(url);
    return url.ends_with("state=mine");
  });
  ASSERT_TRUE(port) << port.error();
  // The handler refuses the first three targets; only the last one stops the listener. Each target
  // therefore gets the page and exactly one handler call, in turn.
  const std::vector<std::string> targets = {"/", "/?code=x&state=forged", "/?error=access_denied", "/?code=k&state=mine"};
  auto handed = [&] {
    std::lock_guard lk(mutex);
    return seen.size();
  };
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto page = http_get(*port, targets[i]);
    ASSERT_TRUE(page) << targets[i];
    EXPECT_EQ(page->status, 200) << targets[i];
    EXPECT_NE(page->body.find("Please return to the app."), std::string::npos) << targets[i];
    // The handler runs after the browser has its answer.
    ASSERT_TRUE(eventually([&] { return handed() == i + 1; })) << targets[i];
  }
  // Once the handler has accepted, the port stops answering, even for another URL that would also
  // be accepted.
  ASSERT_TRUE(eventually([&] { return !http_get(*port, "/?code=again&state=mine"); }));
  std::lock_guard lk(mutex);
  std::vector<std::string> expected;
  for (const auto& target : targets) expected.push_back(fmt::format("http://localhost:{}{}", *port, target));
  // The handler saw exactly the four URLs, in request order, each prefixed with localhost and the
  // port.
  EXPECT_EQ(seen, expected);
}

TEST_F(OAuthTest, ServesTheCallersPage) {
  // The response field replaces the default page body for every request.
  auto port = start({{"ports", {0}}, {"response", "<p>done</p>"}});
  auto page = http_get(port, "/callback");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<p>done</p>");
  // The redirect reaches the page after the browser has its answer; the app must outlive it.
  EXPECT_TRUE(eventually([&] { return app.emitted("oauth://url").size() == 1; }));
}

TEST_F(OAuthTest, AllPortsBusyFailsWithTheSystemText) {
  BusyPort a, b;
  // Every port in the list is held, so the bind error text is passed through as it is.
  auto r = app.invoke("plugin:oauth|start", Json{{"config", {{"ports", {a.port(), b.port()}}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Address already in use");
}

TEST_F(OAuthTest, CancelStopsWithoutDelivering) {
  auto port = start({{"ports", {0}}});
  auto r = app.invoke("plugin:oauth|cancel", Json{{"port", port}});
  ASSERT_TRUE(r) << r.error();
  // A successful cancel answers null.
  EXPECT_TRUE(r->is_null());
  ASSERT_TRUE(eventually([&] { return !http_get(port, "/?code=x"); }));
  // Cancelling closes the port without delivering any URL.
  EXPECT_TRUE(app.emitted("oauth://url").empty());
}

TEST_F(OAuthTest, ArgumentsAreChecked) {
  // 70000 does not fit a 16-bit port, so the config is refused before any listener starts.
  auto r = app.invoke("plugin:oauth|start", Json{{"config", {{"ports", {70000}}}}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("invalid args `config` for command `plugin:oauth|start`"), std::string::npos) << r.error();
  auto c = app.invoke("plugin:oauth|cancel", Json::object());
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().find("missing required key port"), std::string::npos) << c.error();
}

}  // namespace
}  // namespace kelvane::shell_net

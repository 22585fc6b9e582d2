// The browser sign-in end to end: the authorization address that is opened, and real requests to the
// loopback redirect listener.
#include <gmock/gmock.h>

#include <regex>

#include "oauth_fixture.h"
#include "platform/opener/recording_opener.h"
#include "shell_net/http_get.h"
#include "support/eventually.h"
#include "twitch/oauth/sign_in.h"

namespace kelvane::twitch::test {
namespace {

using kelvane::testing::eventually;
using kelvane::testing::http_get;

// Adds a recording opener to the application, so start_twitch_auth opens no real browser and each
// opened address can be read back.
class SignInTest : public TwitchOAuthTest {
 protected:
  void SetUp() override {
    TwitchOAuthTest::SetUp();
    app.registry.manage<platform::Opener>(opener);
  }

  // Starts a sign-in; answers its port and the state its authorization address carries.
  std::pair<std::uint16_t, std::string> start() {
    // On success the command's result is the listener's port.
    auto r = app.invoke("start_twitch_auth");
    EXPECT_TRUE(r) << r.error();
    // Port 0 is returned on any failure, so callers stop at their ASSERT_NE(port, 0).
    if (!r) return {0, ""};
    auto calls = opener->calls();
    EXPECT_FALSE(calls.empty());
    if (calls.empty()) return {0, ""};
    std::smatch m;
    // state is followed by &force_verify in the address, so the trailing '&' ends the capture.
    static const std::regex kState("&state=([^&]*)&");
    EXPECT_TRUE(std::regex_search(calls.back().target, m, kState));
    return {r->get<std::uint16_t>(), m[1]};
  }
  // Connects without a request, so that the check itself is never taken for the redirect.
  static bool released(std::uint16_t port) {
    // Retries until a connect is refused, which means the listener has closed. Since no request is
    // sent, the listener never sees one.
    return eventually([port] {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket socket(io);
      boost::system::error_code ec;
      socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
      // Only a refused connect counts. An accepted connect or any other error keeps eventually
      // retrying.
      return ec == boost::asio::error::connection_refused;
    });
  }
  std::vector<std::string> events(std::string_view name) const {
    std::vector<std::string> out;
    // Each payload of the named event is a string: a code or an error text.
    for (auto& e : app.emitted(name)) out.push_back(e.payload.get<std::string>());
    return out;
  }

  std::shared_ptr<platform::RecordingOpener> opener = std::make_shared<platform::RecordingOpener>();
};

TEST_F(SignInTest, OpensTheAuthorizationAddressForTheListenersPort) {
  auto [port, state] = start();
  ASSERT_NE(port, 0);
  auto calls = opener->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].what, "open_uri");
  // callback_ports {0} lets the system pick the listener's port, which shows up in redirect_uri.
  // The address is built on the fake identity host, with fixed scopes, the state and force_verify.
  EXPECT_EQ(calls[0].target,
            fmt::format("https://127.0.0.1:{}/oauth2/authorize?client_id=cid&redirect_uri=http%3A%2F%2Flocalhost%3A{}"
                        "&response_type=code&scope=user%3Aread%3Aemail%20moderator%3Aread%3Afollowers%20channel%3Aread%"
                        "3Asubscriptions%20bits%3Aread%20user%3Aread%3Achat%20channel%3Amoderate&state={}&force_"
                        "verify=true",
                        fake.port(), port, state));
  // The state is a lower-case version-4 UUID, and each call to new_state_value gives a different
  // one.
  EXPECT_TRUE(std::regex_match(state, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << state;
  EXPECT_NE(new_state_value(), new_state_value());
}

TEST_F(SignInTest, OnlyARedirectWithItsOwnStateEndsTheSignIn) {
  struct Case {
    const char* name;
    std::string query;  // "{state}" stands for the sign-in's state
    std::vector<std::string> codes, errors;
    bool ends;
    bool oauth_error_line;
  };
  const std::vector<Case> cases = {
      {"code", "?code=a%2Bb+c&scope=x&state={state}", {"a+b c"}, {}, true, false},
      {"code and error", "?error=access_denied&code=k&state={state}", {"k"}, {}, true, false},
      {"error with a description", "?error=access_denied&error_description=The+user+denied&state={state}", {}, {"The user denied"}, true, true},
      {"error alone", "?error=access_denied&state={state}", {}, {"access_denied"}, true, true},
      {"code with a foreign state", "?code=k&state=other", {}, {}, false, false},
      {"code without a state", "?code=k", {}, {}, false, false},
      {"error with a foreign state", "?error=access_denied&state=other", {}, {}, false, false},
      {"neither", "?state={state}&x=1", {}, {}, false, false},
      {"no query", "", {}, {}, false, false},
  };
  for (const auto& c : cases) {
    app.clear_emitted();
    kelvane::testing::LogCapture lines;
    auto [port, state] = start();
    ASSERT_NE(port, 0) << c.name;
    // Puts the live sign-in's state where the case wrote "{state}".
    auto query = std::regex_replace(c.query, std::regex("\\{state\\}"), state);
    auto page = http_get(port, "/callback" + query);
    ASSERT_TRUE(page) << c.name;
    EXPECT_EQ(page->status, 200) << c.name;
    EXPECT_THAT(page->body, ::testing::HasSubstr("Please return to the app.")) << c.name;
    // A matching redirect closes the listener; any other request is answered and the listener
    // keeps waiting.
    if (c.ends) {
      EXPECT_TRUE(released(port)) << c.name;
    } else {
      // Still waiting: the next request is answered too.
      EXPECT_TRUE(http_get(port, "/")) << c.name;
    }
    EXPECT_EQ(events("twitch_auth_code"), c.codes) << c.name;
    EXPECT_EQ(events("twitch_auth_error"), c.errors) << c.name;
    EXPECT_EQ(lines.contains("[TwitchOAuth] OAuth error: access_denied"), c.oauth_error_line) << c.name;
    // Only ending redirects log the callback URL, and only its path: the query, with its code,
    // never reaches the logs.
    EXPECT_EQ(lines.contains(fmt::format("[TwitchOAuth] Received callback URL: http://localhost:{}/callback", port)), c.ends)
        << c.name;
    EXPECT_FALSE(lines.contains("code=")) << c.name;
  }
}

TEST_F(SignInTest, StrayRequestsLeaveTheSignInWaitingForItsRedirect) {
  kelvane::testing::LogCapture lines;
  auto [port, state] = start();
  ASSERT_NE(port, 0);
  // A development server's poller, the browser's icon, and redirects another page forged.
  const std::vector<std::string> strays = {"/",           "/favicon.ico", "/?error=access_denied&state=forged",
                                           "/?code=forged&state=forged", "/?code=forged", "/?state=" + state};
  for (const auto& stray : strays) {
    ASSERT_TRUE(http_get(port, stray)) << stray;
  }
  // Requests are handled asynchronously, so the test waits for the mismatch line instead of
  // checking it at once.
  EXPECT_TRUE(eventually([&] { return lines.contains("[TwitchOAuth] Ignoring a callback whose state does not match"); }));
  EXPECT_TRUE(app.emitted().empty());

  ASSERT_TRUE(http_get(port, "/?code=real&state=" + state));
  EXPECT_TRUE(released(port));
  EXPECT_EQ(events("twitch_auth_code"), std::vector<std::string>{"real"});
  EXPECT_TRUE(events("twitch_auth_error").empty());
  EXPECT_FALSE(lines.contains("forged"));
}

TEST_F(SignInTest, AFailedEmitIsLoggedAndTheListenerStillStops) {
  const std::pair<std::string, std::string> cases[] = {
      {"/?code=k&state={state}", "[TwitchOAuth] Failed to emit auth code: page gone"},
      {"/?error=e&state={state}", "[TwitchOAuth] Failed to emit auth error: page gone"},
  };
  // Every emit fails. In both cases the listener still closes, and the failure is logged with the
  // emit's error text.
  app.fail_all_emits("page gone");
  for (const auto& [query, line] : cases) {
    kelvane::testing::LogCapture lines;
    auto [port, state] = start();
    ASSERT_TRUE(http_get(port, std::regex_replace(query, std::regex("\\{state\\}"), state)));
    EXPECT_TRUE(released(port)) << query;
    EXPECT_TRUE(lines.contains(line)) << query;
  }
}

// A second start closes the first listener, and only the second sign-in's code is emitted.
TEST_F(SignInTest, ANewSignInStopsTheListenerOfTheOneBefore) {
  auto [first, first_state] = start();
  auto [second, second_state] = start();
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  EXPECT_TRUE(released(first));
  auto page = http_get(second, "/?code=k2&state=" + second_state);
  ASSERT_TRUE(page);
  // The listener stops once its handler has run.
  EXPECT_TRUE(released(second));
  EXPECT_EQ(events("twitch_auth_code"), std::vector<std::string>{"k2"});
}

TEST_F(SignInTest, AnAbandonedSignInStopsByItself) {
  // Set before start, so the new sign-in picks up the short timeout. It ends with an error event
  // and no code.
  endpoints->sign_in_timeout = std::chrono::milliseconds(50);
  kelvane::testing::LogCapture lines;
  auto [port, state] = start();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(released(port));
  EXPECT_TRUE(eventually([&] { return lines.contains("[TwitchOAuth] Sign-in timed out"); }));
  // The page learns that the sign-in is over.
  EXPECT_TRUE(eventually([&] { return !app.emitted("twitch_auth_error").empty(); }));
  EXPECT_EQ(events("twitch_auth_error"), std::vector<std::string>{"The sign-in timed out; please sign in again"});
  EXPECT_TRUE(events("twitch_auth_code").empty());
}

// A failed open answers the error and logs it once to stderr, and the listener still closes. Its
// port is recovered from redirect_uri in the one opened address.
TEST_F(SignInTest, ABrowserThatCannotOpenEndsTheSignIn) {
  opener->fail("open_uri", "no browser");
  kelvane::testing::LogCapture lines;
  EXPECT_EQ(read(app.invoke("start_twitch_auth")), Json("error: Failed to open browser: no browser"));
  EXPECT_EQ(lines.err(), std::vector<std::string>{"[TwitchOAuth] Failed to open browser: no browser"});
  auto calls = opener->calls();
  ASSERT_EQ(calls.size(), 1u);
  auto port = std::regex_replace(calls[0].target, std::regex(".*localhost%3A([0-9]+).*"), "$1");
  EXPECT_TRUE(released(static_cast<std::uint16_t>(std::stoi(port))));
}

TEST_F(SignInTest, NoFreePortFailsBeforeTheBrowserOpens) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor busy(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // The only allowed port is already bound here, so start fails with the bind error before
  // anything is opened.
  endpoints->callback_ports = {busy.local_endpoint().port()};
  auto r = app.invoke("start_twitch_auth");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Address already in use");
  EXPECT_TRUE(opener->calls().empty());
}

}  // namespace
}  // namespace kelvane::twitch::test

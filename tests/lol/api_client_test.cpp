// One live-client request against the fake game client: the snapshot or the failure's own text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/runtime.h"
#include "lol_fixture.h"
#include "mox_parameters/controllers/lol/live_client_address.h"
#include "support/log_capture.h"

namespace kelvane::lol::test {
namespace {

using testing::FakeLiveClient;

// The cases below are about answers, not the clock: a handshake under a sanitizer on a loaded
// machine can outlast the program's own budget, which only the silent game client needs.
constexpr std::chrono::seconds kPatient{10};

Result<LoLData> fetch(const LiveClientAddress& address, std::chrono::milliseconds budget = kPatient) {
  auto client = LoLApiClient::create(address, budget);
  EXPECT_TRUE(client.has_value());
  return rt::block_on((*client)->fetch_game_data());
}

TEST(LoLApiClient, ReadsTheSnapshotOverTheSelfSignedConnection) {
  FakeLiveClient fake;
  fake.reply_with({.body = kDead});
  auto data = fetch(address_of(fake));
  ASSERT_TRUE(data.has_value()) << data.error();
  EXPECT_EQ(fake.last_target(), "/liveclientdata/allgamedata");
  EXPECT_EQ(data->activePlayer->level, 9u);
  EXPECT_EQ((*data->allPlayers)[0].respawnTimer, 23.5);
}

struct Failure {
  const char* name;
  FakeLiveClient::Reply reply;
  std::string text;  // the whole error text, or its start when it ends in "…"
};

TEST(LoLApiClient, EveryFailedAnswerHasItsText) {
  const std::string big = "{\"x\":\"" + std::string(kMaxBodyBytes, 'a') + "\"}";
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  const Failure cases[] = {
      {"before the match", {.status = 404, .body = "nothing"}, "HTTP error: 404 Not Found"},
      {"a redirect is not followed",
       {.status = 302, .body = "{}", .headers = {{"Location", "https://example.com/"}}},
       "HTTP error: 302 Found"},
      {"a code without a phrase", {.status = 470, .body = "{}"}, "HTTP error: 470 <unknown status code>"},
      {"oversize body", {.body = big}, "Failed to parse JSON response: body too large"},
      {"deep nesting", {.body = deep}, "Failed to parse JSON response: JSON nested deeper than 64 levels"},
      {"not JSON", {.body = "<html>"}, "Failed to parse JSON response: …"},
      {"not a snapshot", {.body = "null"},
       "Failed to parse JSON response: invalid type: null, expected struct LoLData"},
      {"silent game client", {.silent = true}, "Request timeout - League of Legends client may not be running"},
  };
  FakeLiveClient fake;
  for (const auto& c : cases) {
    fake.reply_with(c.reply);
    auto data = fetch(address_of(fake), c.reply.silent ? kRequestTimeout : kPatient);
    ASSERT_FALSE(data.has_value()) << c.name;
    if (c.text.ends_with("…"))
      EXPECT_TRUE(data.error().starts_with(c.text.substr(0, c.text.size() - 3))) << c.name << ": " << data.error();
    else
      EXPECT_EQ(data.error(), c.text) << c.name;
  }
}

// One client polls the way the manager does: every call reuses the connection the last one left
// open, and a connection that ended, whichever way, gives way to a new one without a failed poll.
TEST(LoLApiClient, PollsShareOneConnectionAndAnEndedOneIsReplaced) {
  struct Case {
    const char* name;
    FakeLiveClient::Reply first;  // the answer to the first poll
    bool close_idle;              // the game client then closes its idle connections
    std::size_t connections;      // accepted after the second poll
    std::size_t requests;         // read after the second poll
  };
  const Case cases[] = {
      {"kept open", {.body = kDead}, false, 1, 2},
      {"answered Connection: close", {.body = kDead, .close = true}, false, 2, 2},
      // The second poll's request is lost on the closed connection and sent again on a new one.
      {"closed while idle", {.body = kDead}, true, 2, 2},
      {"an error status leaves the body unread", {.status = 404, .body = "nothing"}, false, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLiveClient fake;
    auto client = LoLApiClient::create(address_of(fake), kPatient);
    ASSERT_TRUE(client.has_value());
    fake.reply_with(c.first);
    (void)rt::block_on((*client)->fetch_game_data());
    if (c.close_idle) fake.close_idle();
    fake.reply_with({.body = kInGame});
    auto data = rt::block_on((*client)->fetch_game_data());
    ASSERT_TRUE(data.has_value()) << data.error();
    EXPECT_EQ(data->gameData->gameTime, 321.5);
    EXPECT_EQ(fake.connections(), c.connections);
    EXPECT_EQ(fake.requests(), c.requests);
  }
  // Many polls, one connection.
  FakeLiveClient fake;
  fake.reply_with({.body = kInGame});
  auto client = LoLApiClient::create(address_of(fake), kPatient);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(rt::block_on((*client)->fetch_game_data()).has_value()) << i;
  EXPECT_EQ(fake.connections(), 1u);
  EXPECT_EQ(fake.requests(), 20u);
}

// A game client that dies part way through its answer fails the poll as it does on a new connection,
// and the request is not sent again: some of an answer came.
TEST(LoLApiClient, AnAnswerCutShortOnAKeptConnectionIsTheUsualFailure) {
  struct Case {
    const char* name;
    std::size_t cut_after;  // bytes of the answer sent
    std::string text;
  };
  const Case cases[] = {
      {"in the header", 20, "Request failed: stream truncated"},
      {"in the body", 200, "Failed to parse JSON response: stream truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLiveClient fake;
    auto client = LoLApiClient::create(address_of(fake), kPatient);
    ASSERT_TRUE(client.has_value());
    fake.reply_with({.body = kInGame, .cut_after = c.cut_after});
    auto fresh = rt::block_on((*client)->fetch_game_data());
    ASSERT_FALSE(fresh.has_value());
    EXPECT_EQ(fresh.error(), c.text);

    fake.reply_with({.body = kInGame});
    ASSERT_TRUE(rt::block_on((*client)->fetch_game_data()).has_value());
    fake.reply_with({.body = kInGame, .cut_after = c.cut_after});
    auto kept = rt::block_on((*client)->fetch_game_data());
    ASSERT_FALSE(kept.has_value());
    EXPECT_EQ(kept.error(), c.text);
    EXPECT_EQ(fake.requests(), 3u);
    EXPECT_EQ(fake.connections(), 2u);

    // The next poll starts over on a new connection.
    fake.reply_with({.body = kInGame});
    EXPECT_TRUE(rt::block_on((*client)->fetch_game_data()).has_value());
    EXPECT_EQ(fake.connections(), 3u);
  }
}

TEST(LoLApiClient, NoListenerIsAConnectionFailureAndOnlyLoopbackIsDialled) {
  std::uint16_t port;
  {
    FakeLiveClient gone;
    port = gone.port();
  }
  EXPECT_EQ(fetch({"127.0.0.1", port}).error(),
            "Connection refused - League of Legends client is not running or game is not active");
  EXPECT_EQ(LoLApiClient::create({"192.0.2.1", 2999}).error(),
            "Failed to create HTTP client: 192.0.2.1 is not a loopback address");
  EXPECT_EQ((*LoLApiClient::create())->base_address(), "https://127.0.0.1:2999");
}

// The environment's address, with the rules of every outside address's override, and a loopback host.
TEST(LoLApiClient, TheEnvironmentMayPointTheClientAtAnotherLoopbackPort) {
  struct Case {
    std::optional<std::string> value;
    LiveClientAddress expect;
    std::string refusal;  // part of the logged reason, empty when taken or unset
  };
  const Case cases[] = {
      {std::nullopt, {"127.0.0.1", 2999}, ""},
      {"https://127.0.0.1:4321", {"127.0.0.1", 4321}, ""},
      {"HTTPS://127.0.0.2:80", {"127.0.0.2", 80}, ""},
      {"https://[::1]:4321", {"::1", 4321}, ""},
      {"http://127.0.0.1:4321", {"127.0.0.1", 2999}, "the address must start with https://"},
      {"https://127.0.0.1:4321/liveclientdata", {"127.0.0.1", 2999}, "without a path or query"},
      {"https://127.0.0.1:4321#f", {"127.0.0.1", 2999}, "without a fragment"},
      {"https://127.0.0.1:4321/#f", {"127.0.0.1", 2999}, "without a fragment"},
      {"https://127.0.0.1:4321#", {"127.0.0.1", 2999}, "without a fragment"},
      {"https://127.0.0.1#:4321", {"127.0.0.1", 2999}, "without a fragment"},
      {"https://192.0.2.1:4321", {"127.0.0.1", 2999}, "the address must be a loopback IP address"},
      {"https://localhost:4321", {"127.0.0.1", 2999}, "the address must be a loopback IP address"},
      {"https://127.0.0.1:99999", {"127.0.0.1", 2999}, "port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    kelvane::testing::LogCapture log;
    auto address = read_live_client_address([&](const char* name) -> std::optional<std::string> {
      return std::string_view(name) == kLiveClientUrlEnv ? c.value : std::nullopt;
    });
    EXPECT_EQ(address.host, c.expect.host);
    EXPECT_EQ(address.port, c.expect.port);
    if (c.refusal.empty()) {
      EXPECT_TRUE(log.err().empty());
      EXPECT_EQ(log.contains("[LoL] KELVANE_LOL_LIVE_CLIENT_URL taken from the environment"), c.value.has_value());
    } else {
      ASSERT_EQ(log.err().size(), 1u);
      EXPECT_THAT(log.err()[0], ::testing::HasSubstr("[LoL] Ignoring KELVANE_LOL_LIVE_CLIENT_URL: "));
      EXPECT_THAT(log.err()[0], ::testing::HasSubstr(c.refusal));
    }
  }
}

}  // namespace
}  // namespace kelvane::lol::test

/*
 * Drives a TwitchEventSubManager against a fake EventSub service that serves both the WebSocket
 * sessions and the Helix subscription endpoint on a local port, with a fake application that
 * records every emitted event. Each fixture test starts the manager with short waits, then polls
 * with `eventually` for what can be seen from outside: the stored subscription ids, the sessions
 * the fake has opened, captured log lines and recorded events. Sessions on the fake are numbered
 * from 1 in the order they open, and the tests expect confirmed ids to keep counting across
 * sessions, so a second session's subscriptions start at sub-11. Two parameterised suites vary
 * Helix's replies to exercise the retries of a session and of a single kind. One plain test checks
 * `subscription_retry_pause` against a fixed clock. TearDown stops the manager, so its deletions
 * and session task end before the next test.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <future>
#include <set>

#include "common/runtime.h"
#include "fakes/twitch/eventsub/fake_eventsub_service.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "twitch/eventsub_session_fixture.h"

namespace kelvane::twitch {
namespace {

using testing::eventually;
using testing::FakeEventSubService;
using Reply = FakeEventSubService::HelixReply;
using ::testing::UnorderedElementsAreArray;

// A raid event that several tests send last, on the newest socket: once its trigger is emitted,
// the frames sent before it have been handled too.
const std::string kRaidEvent = R"({"from_broadcaster_user_id":"3","from_broadcaster_user_login":"r",
    "from_broadcaster_user_name":"Raider","to_broadcaster_user_id":"9","to_broadcaster_user_login":"b",
    "to_broadcaster_user_name":"B","viewers":7})";

// The subscription type a creation asks for, and the session it names.
std::string type_of(const FakeEventSubService::HelixRequest& r) { return Json::parse(r.body)["type"]; }
// Used to tell which session a creation was made for, and to parse the session's number in the
// handler of the unsubscribed-sessions suite.
std::string session_of(const FakeEventSubService::HelixRequest& r) {
  return Json::parse(r.body)["transport"]["session_id"];
}

// A Unix time `ahead` from now, in seconds, as Helix writes its rate limit's reset.
std::string unix_time_in(std::chrono::seconds ahead) {
  // The system clock is used because Helix's reset is a count of seconds since the Unix epoch, and
  // only the system clock has that epoch.
  auto at = std::chrono::system_clock::now() + ahead;
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
}

// The service's revocation of one subscription the fake confirmed.
std::string revocation(const std::string& id, const std::string& type, const std::string& status) {
  // Starts from the shared revocation frame and sets its id, type and status so that the manager
  // can match it to an id it stored. The message id differs for each id, so that two revocations
  // in one test are not dropped as a repeated message.
  auto frame = Json::parse(fixtures::kRevocation);
  frame["metadata"]["message_id"] = "revoke-" + id;
  frame["metadata"]["subscription_type"] = type;
  auto& sub = frame["payload"]["subscription"];
  sub["id"] = id;
  sub["type"] = type;
  sub["status"] = status;
  return frame.dump();
}

// A deletion's reply held, or never sent; creations are confirmed.
FakeEventSubService::HelixHandler deletions(Reply reply) {
  // Every non-DELETE request is a creation and gets confirmed, with `n` passed through exactly as
  // the other handlers do.
  return [reply](const FakeEventSubService::HelixRequest& r, std::size_t n) {
    return r.method == "DELETE" ? reply : FakeEventSubService::confirmed(n);
  };
}

// Fixture for every session test: one fake service, a fake application that outlives the process,
// captured logs, and the manager that the test starts.
class EventSubSession : public ::testing::Test {
 protected:
  // Points both the WebSocket URL and the Helix host at the fake. With `trust_fake` false the
  // fake's CA is left out, so every TLS handshake fails; two tests rely on this to make each
  // connection attempt fail.
  EventSubOptions options(bool trust_fake = true) const {
    EventSubOptions o;
    o.endpoints.websocket_url = fake.url();
    o.endpoints.helix_host = "127.0.0.1";
    o.endpoints.helix_port = fake.port();
    if (trust_fake) o.endpoints.extra_ca_pem = fake.ca_pem();
    o.timing = fixtures::short_waits();
    return o;
  }

  std::shared_ptr<TwitchEventSubManager> start(bool trust_fake = true) { return start_with(options(trust_fake)); }

  // The credentials are set before `start`, so the first creations already carry token-1 and
  // user-1, which the tests check in the headers and in the conditions. EXPECT_TRUE rather than
  // ASSERT_TRUE is used because gtest's fatal assertions need a void function.
  std::shared_ptr<TwitchEventSubManager> start_with(const EventSubOptions& o) {
    manager = TwitchEventSubManager::create(app.get(), "client-1", o);
    manager->set_credentials("token-1", "user-1");
    EXPECT_TRUE(manager->start());
    return manager;
  }

  // Keeps the order in which the fake received the creations: when the first session made exactly
  // ten, index 10 is the first creation of the second session.
  std::vector<FakeEventSubService::HelixRequest> posts() const {
    std::vector<FakeEventSubService::HelixRequest> out;
    for (auto& r : fake.helix_requests())
      if (r.method == "POST") out.push_back(r);
    return out;
  }

  // The targets of the stop's deletions.
  std::vector<std::string> deleted() const {
    std::vector<std::string> out;
    for (auto& r : fake.helix_requests())
      if (r.method == "DELETE") out.push_back(r.target);
    return out;
  }
  // The deletion targets of the ids sub-<first> to sub-<last>.
  static std::vector<std::string> deletions_of(int first, int last) {
    std::vector<std::string> out;
    // The same target form the manager uses for a deletion. Callers compare these unordered,
    // because the deletions are sent together and can arrive in any order.
    for (int n = first; n <= last; ++n) out.push_back(fmt::format("/helix/eventsub/subscriptions?id=sub-{}", n));
    return out;
  }

  // Runs the stop on the runtime's executor and hands back a future, so that the test thread can
  // watch deletions that are held or never answered while the stop is still waiting; `block_on`
  // would block the test thread instead.
  std::future<void> stop_in_background() {
    return boost::asio::co_spawn(rt::Runtime::get().executor(), manager->stop(), boost::asio::use_future);
  }

  // Sends the reconnect on socket 1 with a URL back to the fake, so the manager's move opens
  // session 2 on the same fake; the query string only tells the URL apart.
  void move_to_second_session() {
    auto reconnect = Json::parse(fixtures::kReconnect);
    reconnect["payload"]["session"]["reconnect_url"] = fake.url("?moved=1");
    fake.send(1, reconnect.dump());
  }

  // Returns false if the count does not reach `n` in time, which is why callers wrap it in
  // ASSERT_TRUE.
  bool subscribed(std::size_t n) {
    return eventually([&] { return manager->subscription_ids().size() == n; });
  }

  // Runs even after a failed assertion, so no session task keeps talking to a fake that is being
  // torn down. Several tests have already stopped the manager, so this stop is then a second one.
  void TearDown() override {
    if (manager) rt::block_on(manager->stop());
  }

  // Declared first so that it exists before `options` reads its URL and port, and is destroyed
  // after the other members.
  FakeEventSubService fake;
  std::shared_ptr<testing::FakeApp> app = fixtures::lasting_app();
  testing::LogCapture logs;
  std::shared_ptr<TwitchEventSubManager> manager;
};

// Checks the ten creations one by one: their order, headers, versions (follow at version 2, the
// rest at 1), their transport naming session-1, the raid and chat conditions, the ids sub-1 to
// sub-10, and that no log line holds the token.
TEST_F(EventSubSession, AWelcomeCreatesTheTenSubscriptionsInOrderForThatSession) {
  start();
  ASSERT_TRUE(subscribed(10));
  EXPECT_TRUE(manager->is_connected());
  EXPECT_EQ(manager->session_id(), "session-1");
  EXPECT_EQ(app->emitted("twitch_eventsub_connected").size(), 1u);
  auto sent = posts();
  ASSERT_EQ(sent.size(), 10u);
  // `types[i]` is matched to the i-th POST, so the creations must reach Helix one after another in
  // exactly this order.
  const char* types[] = {"channel.follow", "channel.subscribe", "channel.subscription.gift", "channel.cheer",
                         "channel.raid",   "channel.chat.message", "channel.ban", "channel.unban",
                         "stream.online",  "stream.offline"};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(types[i]);
    auto body = Json::parse(sent[i].body);
    EXPECT_EQ(sent[i].target, "/helix/eventsub/subscriptions");
    EXPECT_EQ(sent[i].headers["Authorization"], "Bearer token-1");
    EXPECT_EQ(sent[i].headers["Client-Id"], "client-1");
    EXPECT_EQ(sent[i].headers["Content-Type"], "application/json");
    EXPECT_EQ(body["type"], types[i]);
    EXPECT_EQ(body["version"], i == 0 ? "2" : "1");
    EXPECT_EQ(body["transport"], (Json{{"method", "websocket"}, {"session_id", "session-1"}}));
  }
  // Index 4 is channel.raid, whose condition names only the receiving broadcaster; index 5 is
  // channel.chat.message, which names user-1 as both broadcaster and user.
  EXPECT_EQ(Json::parse(sent[4].body)["condition"], (Json{{"to_broadcaster_user_id", "user-1"}}));
  EXPECT_EQ(Json::parse(sent[5].body)["condition"], (Json{{"broadcaster_user_id", "user-1"}, {"user_id", "user-1"}}));
  auto ids = manager->subscription_ids();
  EXPECT_EQ(ids.front(), "sub-1");
  EXPECT_EQ(ids.back(), "sub-10");
  // The access token must never appear in any log line, including the request logs.
  for (const auto& line : logs.out()) EXPECT_EQ(line.find("token-1"), std::string::npos) << line;
}

TEST_F(EventSubSession, NotificationsFromTheServiceReachThePageAndTheRelay) {
  start();
  ASSERT_TRUE(subscribed(10));
  fake.send(1, fixtures::notification_with_id("channel.chat.message", fixtures::kChat, "c-1"));
  // The same message id c-1 a second time is a redelivery: only one chat event and one chat
  // trigger may come of the two frames.
  fake.send(1, fixtures::notification_with_id("channel.chat.message", fixtures::kChat, "c-1"));  // redelivered
  fake.send(1, fixtures::notification_with_id("channel.follow", fixtures::kFollow, "f-1"));
  // The follow is sent last, so waiting for its trigger means both chat frames have been handled
  // before they are counted.
  ASSERT_TRUE(eventually([&] { return !app->emitted("trigger_twitch_follower_graph").empty(); }));
  EXPECT_EQ(app->emitted("twitch_chat_message").size(), 1u);
  ASSERT_EQ(app->emitted("trigger_twitch_chat_graph").size(), 1u);
  EXPECT_EQ(app->emitted("trigger_twitch_chat_graph")[0].payload["userName"], "viewer32");
}

TEST_F(EventSubSession, APingIsAnsweredWithItsPayload) {
  start();
  ASSERT_TRUE(subscribed(10));
  fake.ping(1, "are you there");
  EXPECT_TRUE(eventually([&] { return fake.pongs(1) == std::vector<std::string>{"are you there"}; }));
}

TEST_F(EventSubSession, SilenceBeyondTheKeepaliveEndsTheSessionAndANewOneSubscribesAgain) {
  // The fake welcomes with the keepalive given here and then stays silent. Past that keepalive
  // plus the 100 ms grace of `short_waits`, the manager must end the session and open a new one
  // that subscribes again.
  fake.welcome_with(1);
  start();
  ASSERT_TRUE(eventually([&] { return fake.sessions() >= 2; }));
  // Twenty creations, ten per session; index 10 is the first of the new session.
  ASSERT_TRUE(eventually([&] { return posts().size() >= 20; }));
  EXPECT_FALSE(fake.is_open(1));
  EXPECT_TRUE(logs.contains("[TwitchEventSub] Nothing received within the keepalive time; ending the session"));
  EXPECT_FALSE(app->emitted("twitch_eventsub_disconnected").empty());
  EXPECT_EQ(Json::parse(posts()[10].body)["transport"]["session_id"], "session-2");
}

TEST_F(EventSubSession, AnUnreadableFrameIsReportedAndAClosedSessionIsReplacedByANewOne) {
  start();
  ASSERT_TRUE(subscribed(10));
  // Sends a frame that does not parse, then closes the socket. The error is only logged, and the
  // close starts a new session.
  fake.send(1, "{not json");
  fake.close(1);
  ASSERT_TRUE(eventually([&] { return fake.sessions() == 2 && posts().size() == 20; }));
  auto out = logs.out();
  // Gives a line's index in the log, or `out.size()` when the line is absent. The chain of
  // EXPECT_LT below holds only if every line appears in the order given; the last check makes sure
  // the final line is present at all.
  auto at = [&](std::string_view line) { return std::find(out.begin(), out.end(), line) - out.begin(); };
  EXPECT_TRUE(logs.contains("[TwitchEventSub] Error handling message: "));
  EXPECT_LT(at("[TwitchEventSub] WebSocket connection closed"), at("[TwitchEventSub] Emitted disconnection event"));
  EXPECT_LT(at("[TwitchEventSub] Emitted disconnection event"), at("[TwitchEventSub] Connection successful"));
  EXPECT_LT(at("[TwitchEventSub] Connection successful"),
            at("[TwitchEventSub] Connection lost, attempting to reconnect..."));
  EXPECT_LT(at("[TwitchEventSub] Connection lost, attempting to reconnect..."), out.size());
  EXPECT_EQ(Json::parse(posts()[10].body)["transport"]["session_id"], "session-2");
}

TEST_F(EventSubSession, AStopDuringTheBackOffEndsTheLoopWithoutAnotherAttempt) {
  // Without the fake's CA every attempt fails. With a backoff unit of an hour, the wait that is
  // logged as 2 seconds cannot end during the test, so the stop must cut it short.
  auto o = options(false);
  o.timing.backoff_unit = std::chrono::hours(1);
  manager = TwitchEventSubManager::create(app.get(), "client-1", o);
  manager->set_credentials("token-1", "user-1");
  ASSERT_TRUE(manager->start());
  ASSERT_TRUE(eventually([&] { return logs.contains("[TwitchEventSub] Waiting 2 seconds before retry..."); }));
  rt::block_on(manager->stop());
  ASSERT_TRUE(eventually([&] { return logs.contains("[TwitchEventSub] Background task completed successfully"); }));
  EXPECT_TRUE(logs.contains("[TwitchEventSub] Connection cancelled during backoff"));
  // Ending the wait must not lead to another connection attempt.
  EXPECT_FALSE(logs.contains("[TwitchEventSub] Connection attempt 2 failed"));
}

// A reconnect moves the session without subscribing again: no new POSTs, the same ten ids,
// session-2 as the id, and no disconnection event. The raid shows the new socket is being read.
TEST_F(EventSubSession, TheReconnectMessageMovesTheSessionAndKeepsItsSubscriptions) {
  start();
  ASSERT_TRUE(subscribed(10));
  move_to_second_session();
  ASSERT_TRUE(eventually([&] { return fake.sessions() == 2 && !fake.is_open(1); }));
  fake.send(2, fixtures::notification_with_id("channel.raid", kRaidEvent, "r-1"));
  ASSERT_TRUE(eventually([&] { return !app->emitted("trigger_twitch_raid_graph").empty(); }));
  EXPECT_EQ(posts().size(), 10u);
  EXPECT_EQ(manager->subscription_ids().size(), 10u);
  EXPECT_TRUE(manager->is_connected());
  EXPECT_EQ(manager->session_id(), "session-2");
  EXPECT_TRUE(app->emitted("twitch_eventsub_disconnected").empty());
}

// Leaves every test in the middle of a move: session 2 is open on the fake but has not been
// welcomed, and session 1 is still open.
class EventSubMove : public EventSubSession {
 protected:
  // The new wire waits for a welcome the test sends; no wait of the session runs out meanwhile.
  void SetUp() override {
    auto o = options();
    o.timing.welcome = std::chrono::minutes(1);
    start_with(o);
    ASSERT_TRUE(subscribed(10));
    // Must come after session 1 has its automatic welcome and before the move, so that session 2
    // opens without a welcome.
    fake.welcome_with(std::nullopt);
    move_to_second_session();
    ASSERT_TRUE(eventually([&] { return fake.sessions() == 2; }));
  }

  // True once the manager names session-2 and the fake's socket 1 is closed.
  bool moved() {
    return eventually([&] { return manager->session_id() == "session-2" && !fake.is_open(1); });
  }
};

TEST_F(EventSubMove, TheOldWireIsStillReadUntilTheNewWelcomeAndARepeatAfterItIsDropped) {
  auto follow = fixtures::notification_with_id("channel.follow", fixtures::kFollow, "f-1");
  // Before the new welcome, the old socket is still read: its follow reaches the page.
  fake.send(1, follow);
  ASSERT_TRUE(eventually([&] { return app->emitted("trigger_twitch_follower_graph").size() == 1; }));
  EXPECT_TRUE(fake.is_open(1));
  fake.send(2, FakeEventSubService::welcome_json("session-2", 10));
  ASSERT_TRUE(moved());
  // the service sends again what it is not sure arrived
  fake.send(2, follow);
  // The raid is the marker: once it is handled, the repeated follow before it has been handled
  // too.
  fake.send(2, fixtures::notification_with_id("channel.raid", kRaidEvent, "r-1"));
  ASSERT_TRUE(eventually([&] { return !app->emitted("trigger_twitch_raid_graph").empty(); }));
  EXPECT_EQ(app->emitted("trigger_twitch_follower_graph").size(), 1u);
  // The follow's id f-1 was already handled on the old socket, so its copy on the new one is
  // dropped and logged.
  EXPECT_TRUE(logs.contains("[TwitchEventSub] Dropped repeated message: f-1"));
  EXPECT_EQ(posts().size(), 10u);
  EXPECT_TRUE(app->emitted("twitch_eventsub_disconnected").empty());
  // The fake never closed the old socket: it was dropped at the bound.
  EXPECT_TRUE(logs.contains("[TwitchEventSub] The old connection was still open 300 ms after the new welcome; dropping it"));
}

// Closing the old socket before the new welcome must neither end the move nor count as a
// disconnection: the welcome still completes it, with the ten ids kept.
TEST_F(EventSubMove, AnOldWireThatEndsBeforeTheNewWelcomeLeavesTheMoveToFinish) {
  fake.close(1);
  ASSERT_TRUE(eventually([&] { return !fake.is_open(1); }));
  fake.send(2, FakeEventSubService::welcome_json("session-2", 10));
  ASSERT_TRUE(moved());
  EXPECT_TRUE(manager->is_connected());
  EXPECT_EQ(manager->subscription_ids().size(), 10u);
  EXPECT_TRUE(app->emitted("twitch_eventsub_disconnected").empty());
}

// The service sends a follow on the old socket in the same turn as the welcome on the new one, and
// only then closes the old one, as Twitch does: every follow reaches the page once, move after move.
TEST_F(EventSubSession, WhatTheOldSocketStillHoldsAtTheNewWelcomeReachesThePageOnce) {
  // A one-minute welcome wait keeps each new socket open until the test welcomes it itself.
  auto o = options();
  o.timing.welcome = std::chrono::minutes(1);
  start_with(o);
  ASSERT_TRUE(subscribed(10));
  fake.welcome_with(std::nullopt);
  constexpr std::size_t kMoves = 30;
  for (std::size_t from = 1; from <= kMoves; ++from) {
    SCOPED_TRACE(from);
    const auto to = from + 1;
    auto reconnect = Json::parse(fixtures::kReconnect);
    reconnect["payload"]["session"]["reconnect_url"] = fake.url(fmt::format("?moved={}", from));
    reconnect["metadata"]["message_id"] = fmt::format("reconnect-{}", from);  // not a repeat
    fake.send(from, reconnect.dump());
    ASSERT_TRUE(eventually([&] { return fake.sessions() == to; }));
    auto follow = fixtures::notification_with_id("channel.follow", fixtures::kFollow, fmt::format("f-{}", from));
    auto session = fmt::format("session-{}", to);
    // The follow on the old socket and the welcome on the new one are sent in the same turn; the
    // old socket is closed only afterwards.
    fake.send_together({{from, follow}, {to, FakeEventSubService::welcome_json(session, 10)}});
    fake.close(from);
    // Each move must be complete before the next reconnect is sent on the newest socket.
    ASSERT_TRUE(eventually([&] { return manager->session_id() == session && !fake.is_open(from); }));
  }
  // A last notification on the newest socket: everything before it has been handled.
  fake.send(kMoves + 1, fixtures::notification_with_id("channel.raid", kRaidEvent, "r-last"));
  ASSERT_TRUE(eventually([&] { return !app->emitted("trigger_twitch_raid_graph").empty(); }));
  // Each of the 30 follows, ids f-1 to f-30, reached the page exactly once, and none of them was
  // taken for a repeat.
  EXPECT_EQ(app->emitted("trigger_twitch_follower_graph").size(), kMoves);
  EXPECT_FALSE(logs.contains("[TwitchEventSub] Dropped repeated message: f-"));
  // Thirty moves and still only the first session's ten creations.
  EXPECT_EQ(posts().size(), 10u);
  EXPECT_TRUE(app->emitted("twitch_eventsub_disconnected").empty());
}

// The new socket never gets a welcome. After the 300 ms welcome wait the move fails with a log
// line, and the manager stays on session 1 and keeps reading it.
TEST_F(EventSubSession, AMoveWhoseNewSocketNeverWelcomesSaysSoAndTheSessionStays) {
  auto o = options();
  o.timing.welcome = std::chrono::milliseconds(300);
  start_with(o);
  ASSERT_TRUE(subscribed(10));
  fake.welcome_with(std::nullopt);
  move_to_second_session();
  ASSERT_TRUE(eventually([&] { return logs.contains("[TwitchEventSub] Could not move the session: "); }));
  EXPECT_TRUE(logs.contains("[TwitchEventSub] Could not move the session: no welcome came within 300 ms"));
  // The failure must be reported as the missed welcome, not as the text of a cancelled operation.
  EXPECT_FALSE(logs.contains("Operation canceled"));
  fake.send(1, fixtures::notification_with_id("channel.raid", kRaidEvent, "r-1"));
  ASSERT_TRUE(eventually([&] { return !app->emitted("trigger_twitch_raid_graph").empty(); }));
  EXPECT_EQ(manager->session_id(), "session-1");
  EXPECT_TRUE(manager->is_connected());
}

// A 401 to the first creation ends the whole run: one POST, one session, no retry, and exactly one
// auth-failure event for the page.
TEST_F(EventSubSession, ARefusedTokenStopsTheRetriesAndTellsThePage) {
  fake.on_helix([](const auto&, std::size_t) { return Reply{401, R"({"error":"Unauthorized","status":401})"}; });
  start();
  ASSERT_TRUE(eventually([&] { return logs.contains("Background task failed to connect"); }));
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_EQ(fake.sessions(), 1u);
  EXPECT_FALSE(manager->is_connected());
  EXPECT_EQ(app->emitted("twitch_eventsub_auth_failed").size(), 1u);
  EXPECT_TRUE(logs.contains("[TwitchEventSub] Background task failed to connect: Twitch refused the access token (401)"));
}

// Helix refuses, or rate-limits, every subscription of the first sessions; the next one is
// subscribed, each kind once.
struct Unsubscribed {
  // Also prints the row and names the instantiated test.
  const char* name;
  Reply reply;
  int failing;                    // sessions that confirm nothing
  std::size_t posts_per_session;  // a rate limit is tried again, a refusal is not
  // A log line that must appear for this kind of failure.
  const char* line;
};

// Lets gtest print a row by its name alone.
void PrintTo(const Unsubscribed& row, std::ostream* os) { *os << row.name; }

class EventSubUnsubscribedSessions : public EventSubSession, public ::testing::WithParamInterface<Unsubscribed> {};

TEST_P(EventSubUnsubscribedSessions, CountAsFailedAttemptsAndAreRetriedUntilOneIsSubscribed) {
  const auto& row = GetParam();
  // Deletions made at the stop get 204. The session's number is parsed from its `session-N` id:
  // sessions up to `failing` get the row's reply, later ones are confirmed. With `failing` 6,
  // sessions 1 to 6 are refused and session 7 is subscribed.
  fake.on_helix([row](const FakeEventSubService::HelixRequest& r, std::size_t n) {
    if (r.method != "POST") return Reply{204, ""};
    auto session = std::stoi(session_of(r).substr(std::string("session-").size()));
    return session <= row.failing ? row.reply : FakeEventSubService::confirmed(n);
  });
  auto o = options();
  // A 1 ms unit keeps the backoffs between the failed sessions short; the 20 s limit on the wait
  // below covers the rest.
  o.timing.backoff_unit = std::chrono::milliseconds(1);
  start_with(o);
  const std::size_t sessions = row.failing + 1;
  ASSERT_TRUE(eventually([&] { return fake.sessions() == sessions && manager->subscription_ids().size() == 10; },
                         std::chrono::seconds(20)));
  auto sent = posts();
  // Refused: 6 sessions × 10 = 60 failed POSTs, then 10 more. RateLimited: each kind is tried
  // `kSubscriptionRetries + 1` times in each of its 2 failing sessions.
  const std::size_t failed_posts = row.failing * row.posts_per_session;
  ASSERT_EQ(sent.size(), failed_posts + 10);
  std::set<std::string> types;
  for (std::size_t i = failed_posts; i < sent.size(); ++i) {
    EXPECT_EQ(session_of(sent[i]), fmt::format("session-{}", sessions));
    types.insert(type_of(sent[i]));
  }
  EXPECT_EQ(types.size(), 10u);
  EXPECT_TRUE(manager->is_connected());
  // The last failing session is the `failing`-th connection attempt, and a session that confirmed
  // nothing must count as a failed one.
  EXPECT_TRUE(
      logs.contains(fmt::format("[TwitchEventSub] Connection attempt {} failed: the session confirmed no subscription",
                                row.failing)));
  EXPECT_TRUE(logs.contains(row.line));
  // The loop must keep retrying rather than give up after a fixed number of attempts.
  EXPECT_FALSE(logs.contains("Max retries reached"));
}

INSTANTIATE_TEST_SUITE_P(
    Helix, EventSubUnsubscribedSessions,
    ::testing::Values(
        // One session more than the loop used to try before it gave up for good.
        Unsubscribed{"Refused", {403, R"({"error":"Forbidden"})"}, 6, 10,
                     R"([TwitchEventSub] Failed to subscribe to followers: Subscription failed: {"error":"Forbidden"})"},
        Unsubscribed{"RateLimited", {429, R"({"error":"Too Many Requests"})"}, 2, 10 * (kSubscriptionRetries + 1),
                     "[TwitchEventSub] Subscribing to followers again in 1 ms: 429 Too Many Requests"}),
    [](const auto& info) { return std::string(info.param.name); });

// A long outage: upgrades are refused well past the old limit of attempts and past the cap of the
// wait, and then the service returns. There must be exactly one new session, subscribed once.
TEST_F(EventSubSession, AnOutageLongerThanTheWholeOldBackOffEndsWithTheSessionBackAndSubscribedOnce) {
  auto o = options();
  o.timing.backoff_unit = std::chrono::milliseconds(1);
  start_with(o);
  ASSERT_TRUE(subscribed(10));
  // `set_down` makes the fake refuse WebSocket upgrades; `drop(1)` cuts the open session.
  fake.set_down(true);
  fake.drop(1);
  // Past the fifth failure in a row, where the loop used to give up, and past the cap of the wait.
  ASSERT_TRUE(eventually([&] { return fake.refused_upgrades() >= 7; }));
  EXPECT_FALSE(manager->is_connected());
  fake.set_down(false);
  ASSERT_TRUE(eventually([&] { return fake.sessions() == 2 && manager->subscription_ids().size() == 10; }));
  auto sent = posts();
  ASSERT_EQ(sent.size(), 20u);
  std::set<std::string> types;
  for (std::size_t i = 10; i < sent.size(); ++i) {
    EXPECT_EQ(session_of(sent[i]), "session-2");
    types.insert(type_of(sent[i]));
  }
  EXPECT_EQ(types.size(), 10u);
  // The new ids continue from the first session's, so the second session's first id is sub-11.
  EXPECT_EQ(manager->subscription_ids().front(), "sub-11");
  EXPECT_TRUE(manager->is_connected());
  EXPECT_FALSE(app->emitted("twitch_eventsub_disconnected").empty());
  EXPECT_TRUE(logs.contains("[TwitchEventSub] Connection attempt 8 failed: WebSocket handshake failed"));
  // The logged wait grows up to 64 and stops there: 128 is never reached.
  EXPECT_TRUE(logs.contains("[TwitchEventSub] Waiting 64 seconds before retry..."));
  EXPECT_FALSE(logs.contains("[TwitchEventSub] Waiting 128 seconds before retry..."));
}

// One kind's creation fails the way named, then (unless named otherwise) the service confirms it.
struct Retried {
  const char* name;
  const char* type;
  std::vector<Reply> answers;  // to that kind's first requests, in order
  std::size_t tries;           // its requests in all
  // How many ids are stored at the end: 10 when the kind is finally confirmed, 9 when it stays
  // unsubscribed.
  std::size_t ids;
  // A log line that must appear once the kind's requests have ended.
  std::string line;
};

void PrintTo(const Retried& row, std::ostream* os) { *os << row.name; }

class EventSubSubscriptionRetries : public EventSubSession, public ::testing::WithParamInterface<Retried> {};

TEST_P(EventSubSubscriptionRetries, APassingFailureIsTriedAgainAndARefusalIsNot) {
  const auto& row = GetParam();
  // Shared and atomic because the handler is copied into the fake and called on its side; it
  // counts only the requests for `row.type`.
  auto tried = std::make_shared<std::atomic<std::size_t>>(0);
  fake.on_helix([row, tried](const FakeEventSubService::HelixRequest& r, std::size_t n) {
    if (r.method != "POST") return Reply{204, ""};
    if (type_of(r) != row.type) return FakeEventSubService::confirmed(n);
    auto i = (*tried)++;
    return i < row.answers.size() ? row.answers[i] : FakeEventSubService::confirmed(n);
  });
  auto o = options();
  // Bounds the wait for a rate limit's reset: a reset an hour ahead is logged as 20 ms. A 429
  // without a reset falls back to the 10 ms backoff unit of `short_waits`.
  o.timing.rate_limit_reset = std::chrono::milliseconds(20);
  start_with(o);
  // The nine other kinds are each created once, plus this kind's `tries`.
  ASSERT_TRUE(eventually([&] { return posts().size() == 9 + row.tries && logs.contains(row.line); }));
  ASSERT_TRUE(eventually([&] { return manager->subscription_ids().size() == row.ids; }));
  auto sent = posts();
  std::vector<std::string> bodies;
  std::set<std::string> others;
  for (const auto& p : sent) {
    if (type_of(p) == row.type)
      bodies.push_back(p.body);
    else
      others.insert(type_of(p));
  }
  EXPECT_EQ(others.size(), 9u);
  ASSERT_EQ(bodies.size(), row.tries);
  // A retry must send exactly the body of the first try.
  for (const auto& body : bodies) EXPECT_EQ(body, bodies.front());
  // A failing kind never ends the session: the other nine are kept on the first one.
  EXPECT_EQ(fake.sessions(), 1u);
  EXPECT_TRUE(manager->is_connected());
}

INSTANTIATE_TEST_SUITE_P(
    Helix, EventSubSubscriptionRetries,
    ::testing::Values(
        Retried{"RateLimitedUntilItsReset", "channel.subscription.gift",
                {{.status = 429,
                  .headers = {{"Ratelimit-Remaining", "0"}, {"Ratelimit-Reset", unix_time_in(std::chrono::hours(1))}}}},
                2, 10,
                "[TwitchEventSub] Subscribing to channel.subscription.gift again in 20 ms: 429 Too Many Requests"},
        Retried{"RateLimitedWithoutAReset", "channel.cheer", {{.status = 429}}, 2, 10,
                "[TwitchEventSub] Subscribing to channel.cheer again in 10 ms: 429 Too Many Requests"},
        Retried{"ServerErrorOnce", "channel.raid", {{.status = 503}}, 2, 10,
                "[TwitchEventSub] Subscribing to channel.raid again in 10 ms: 503 Service Unavailable"},
        Retried{"NoAnswerOnce", "channel.ban", {{.drop = true}}, 2, 10,
                "[TwitchEventSub] Subscribing to channel.ban again in 10 ms: "},
        // The first request was made and its answer lost: the service has it, and says so.
        Retried{"MadeButUnanswered", "channel.follow",
                {{.drop = true},
                 {.status = 409, .body = R"({"error":"Conflict","message":"subscription already exists"})"}},
                2, 9,
                R"([TwitchEventSub] Already subscribed to followers: {"error":"Conflict","message":"subscription already exists"})"},
        Retried{"Refused", "channel.subscribe", {{.status = 403, .body = R"({"error":"Forbidden"})"}}, 1, 9,
                "[TwitchEventSub] Not subscribed to subscriptions on this session; tried again on the next one"},
        Retried{"ServerErrorEveryTime", "channel.unban",
                {{.status = 503}, {.status = 502}, {.status = 500}, {.status = 503, .body = "down"}}, 4, 9,
                "[TwitchEventSub] Failed to subscribe to unbans: Subscription to channel.unban failed: down"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SubscriptionRetryPause, ARateLimitWaitsForItsBoundedResetAServerErrorBacksOffARefusalIsFinal) {
  using namespace std::chrono_literals;
  using Pause = std::optional<std::chrono::steady_clock::duration>;
  EventSubTiming t;
  t.backoff_unit = 1s;
  t.rate_limit_reset = 60s;
  // Fixed at 250 ms past a whole second, so the reset arithmetic is exact: a reset at 1700000030
  // is 30 s minus 250 ms away, i.e. 29750 ms.
  const auto now = std::chrono::system_clock::time_point(1'700'000'000s) + 250ms;
  // A 429 with an empty body and, when given, the Ratelimit-Reset value.
  auto limited = [](std::optional<std::string> reset) { return HelixAnswer{429, "", std::move(reset)}; };
  struct Row {
    const char* name;
    Result<HelixAnswer> answer;
    unsigned retry;
    // The expected pause; nullopt means no retry.
    Pause pause;
  } rows[] = {
      {"no answer", fail("Failed to connect"), 0, 1s},
      {"no answer, third try", fail("Failed to connect"), 2, 4s},
      {"500", HelixAnswer{500}, 1, 2s},
      {"503", HelixAnswer{503}, 0, 1s},
      {"reset ahead", limited("1700000030"), 0, 29750ms},
      {"reset beyond the bound", limited("1700003600"), 0, 60s},
      {"reset far beyond", limited("999999999999"), 0, 60s},
      {"reset already past", limited("1699999000"), 0, 1s},
      {"no reset", limited(std::nullopt), 2, 4s},
      {"garbled reset", limited("soon"), 0, 1s},
      {"negative reset", limited("-5"), 1, 2s},
      {"overlong reset", limited("99999999999999999999"), 0, 1s},
      {"400", HelixAnswer{400}, 0, std::nullopt},
      {"401", HelixAnswer{401}, 0, std::nullopt},
      {"403", HelixAnswer{403}, 0, std::nullopt},
      {"409", HelixAnswer{409}, 0, std::nullopt},
      {"202", HelixAnswer{202}, 0, std::nullopt},
  };
  // Without a usable reset the pause doubles with each try from `backoff_unit`: retry 0 gives 1 s,
  // retry 1 gives 2 s, retry 2 gives 4 s. A reset beyond 60 s is cut to `rate_limit_reset`. A
  // reset that is already past, garbled, negative, or too large to fit a 64-bit integer (the
  // twenty-digit one) falls back to the backoff. A 2xx or 4xx other than 429 gets no pause.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(subscription_retry_pause(r.answer, r.retry, t, now), r.pause);
  }
}

// The reset is two hours ahead and the bound one hour, so the logged wait is 3600000 ms. The stop
// must end that wait at once, without a second POST and without reporting the kind as failed.
TEST_F(EventSubSession, AStopDuringARateLimitWaitEndsItAtOnce) {
  fake.on_helix([](const FakeEventSubService::HelixRequest& r, std::size_t) {
    if (r.method != "POST") return Reply{204, ""};
    return Reply{.status = 429, .headers = {{"Ratelimit-Reset", unix_time_in(std::chrono::hours(2))}}};
  });
  auto o = options();
  o.timing.rate_limit_reset = std::chrono::hours(1);
  start_with(o);
  ASSERT_TRUE(eventually([&] {
    return logs.contains("[TwitchEventSub] Subscribing to followers again in 3600000 ms: 429 Too Many Requests");
  }));
  rt::block_on(manager->stop());
  ASSERT_TRUE(eventually([&] { return logs.contains("[TwitchEventSub] Background task completed successfully"); }));
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_FALSE(logs.contains("[TwitchEventSub] Failed to subscribe to"));
}

// Two revocations for other reasons drop their ids and leave the session running, and no auth
// failure is reported.
TEST_F(EventSubSession, ARevokedSubscriptionIsForgottenAndTheSessionGoesOn) {
  start();
  ASSERT_TRUE(subscribed(10));
  fake.send(1, revocation("sub-3", "channel.subscription.gift", "version_removed"));
  fake.send(1, revocation("sub-5", "channel.raid", "user_removed"));
  ASSERT_TRUE(subscribed(8));
  EXPECT_TRUE(
      logs.contains("[TwitchEventSub] Twitch revoked the channel.subscription.gift subscription: version_removed"));
  EXPECT_TRUE(logs.contains("[TwitchEventSub] Twitch revoked the channel.raid subscription: user_removed"));
  EXPECT_TRUE(manager->is_connected());
  EXPECT_TRUE(app->emitted("twitch_eventsub_auth_failed").empty());
  rt::block_on(manager->stop());
  // The stop deletes only the eight ids still stored: the revoked sub-3 and sub-5 are not deleted.
  auto expected = deletions_of(1, 10);
  std::erase(expected, "/helix/eventsub/subscriptions?id=sub-3");
  std::erase(expected, "/helix/eventsub/subscriptions?id=sub-5");
  EXPECT_THAT(deleted(), UnorderedElementsAreArray(expected));
}

// A revocation because the authorization was revoked ends everything, as a refused token does: one
// auth-failure event, no stored ids, and no new session or creation.
TEST_F(EventSubSession, ARevokedAuthorizationAsksThePageForANewSignInAndEndsTheSession) {
  start();
  ASSERT_TRUE(subscribed(10));
  fake.send(1, revocation("sub-1", "channel.follow", "authorization_revoked"));
  ASSERT_TRUE(eventually([&] { return logs.contains("Background task failed to connect"); }));
  EXPECT_TRUE(logs.contains("[TwitchEventSub] Twitch revoked the channel.follow subscription: authorization_revoked"));
  EXPECT_TRUE(logs.contains("[TwitchEventSub] Background task failed to connect: The user revoked the authorization"));
  EXPECT_EQ(app->emitted("twitch_eventsub_auth_failed").size(), 1u);
  EXPECT_FALSE(manager->is_connected());
  EXPECT_TRUE(manager->subscription_ids().empty());
  EXPECT_EQ(fake.sessions(), 1u);
  EXPECT_EQ(posts().size(), 10u);
}

// Without the fake's CA the TLS handshake fails, so no session ever opens on the fake.
TEST_F(EventSubSession, APeerWhoseCertificateIsNotTrustedIsNeverConnected) {
  start(false);
  ASSERT_TRUE(eventually([&] { return logs.contains("[TwitchEventSub] Connection attempt 1 failed: TLS handshake failed"); }));
  EXPECT_EQ(fake.sessions(), 0u);
  EXPECT_FALSE(manager->is_connected());
}

TEST_F(EventSubSession, StopDeletesEachStoredSubscriptionAndReportsEachOutcome) {
  // Each deletion gets a different outcome: sub-2 a 404, sub-3 a reply with no status (logged as
  // an error rather than a status), sub-4 a code with no standard text, and the rest 204.
  fake.on_helix([](const FakeEventSubService::HelixRequest& r, std::size_t n) {
    if (r.method != "DELETE") return FakeEventSubService::confirmed(n);
    if (r.target.ends_with("sub-2")) return Reply{404, ""};
    if (r.target.ends_with("sub-3")) return Reply{0, "", true};
    if (r.target.ends_with("sub-4")) return Reply{599, ""};
    return Reply{204, ""};
  });
  start();
  ASSERT_TRUE(subscribed(10));
  rt::block_on(manager->stop());
  // Every stored id is deleted whatever the other deletions got, and afterwards the ids are
  // cleared and the manager is not connected.
  EXPECT_THAT(deleted(), UnorderedElementsAreArray(deletions_of(1, 10)));
  EXPECT_TRUE(manager->subscription_ids().empty());
  EXPECT_FALSE(manager->is_connected());
  EXPECT_TRUE(logs.contains("[TwitchEventSub] Cleaned up subscription: sub-1"));
  EXPECT_TRUE(logs.contains("[TwitchEventSub] Failed to cleanup subscription sub-2: 404 Not Found"));
  EXPECT_TRUE(logs.contains("[TwitchEventSub] Error cleaning up subscription sub-3: "));
  EXPECT_TRUE(logs.contains("[TwitchEventSub] Failed to cleanup subscription sub-4: 599 <unknown status code>"));
  EXPECT_TRUE(eventually([&] { return logs.contains("[TwitchEventSub] Background task completed successfully"); }));
  EXPECT_FALSE(app->emitted("twitch_eventsub_disconnected").empty());
}

TEST_F(EventSubSession, StopDeletesOnlyTheSubscriptionsOfTheSessionThatIsOpen) {
  start();
  ASSERT_TRUE(subscribed(10));
  fake.close(1);  // the service drops the first session's subscriptions with its socket
  // Waits until the second session has made its ten creations and its ids, sub-11 onwards, have
  // replaced the first ones.
  ASSERT_TRUE(eventually([&] {
    auto ids = manager->subscription_ids();
    return posts().size() == 20 && ids.size() == 10 && ids.front() == "sub-11";
  }));
  rt::block_on(manager->stop());
  EXPECT_THAT(deleted(), UnorderedElementsAreArray(deletions_of(11, 20)));
}

TEST_F(EventSubSession, StopSendsEveryDeletionAtOnce) {
  // The fake holds every deletion's reply, so all ten deletions can arrive only if they are sent
  // without waiting for one another.
  fake.on_helix(deletions(Reply{.status = 204, .held = true}));
  start();
  ASSERT_TRUE(subscribed(10));
  auto stopping = stop_in_background();
  EXPECT_TRUE(eventually([&] { return deleted().size() == 10; }));
  // Only once the replies are released can the stop finish and each deletion be logged as cleaned
  // up.
  fake.release_held();
  stopping.get();
  for (int n = 1; n <= 10; ++n)
    EXPECT_TRUE(logs.contains(fmt::format("[TwitchEventSub] Cleaned up subscription: sub-{}", n)));
}

// Deletions are never answered, so only the 300 ms stop bound can end them: each of the ten is
// logged as timed out, and the stop still completes.
TEST_F(EventSubSession, AHelixThatNeverAnswersHoldsTheStopOnlyForItsBound) {
  fake.on_helix(deletions(Reply{.silent = true}));
  auto o = options();
  o.timing.request = std::chrono::hours(1);  // only the stop's own bound can end the deletions
  o.timing.stop = std::chrono::milliseconds(300);
  start_with(o);
  ASSERT_TRUE(subscribed(10));
  auto stopping = stop_in_background();
  ASSERT_TRUE(eventually([&] { return stopping.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  stopping.get();
  for (int n = 1; n <= 10; ++n)
    EXPECT_TRUE(logs.contains(fmt::format("[TwitchEventSub] Error cleaning up subscription sub-{}: request timed out",
                                          n)));
  EXPECT_TRUE(logs.contains("[TwitchEventSub] EventSub manager stopped"));
}

}  // namespace
}  // namespace kelvane::twitch

/*
 * Drives handle_message with single frames and checks what reaches the application and the log.
 * For each routed notification kind, it expects one page event, then one relay event with set
 * payloads, plus one announcement line. Each test builds a fresh Handling, which owns the log
 * capture, a fake application, the manager, and the session turn and recent-id memory that
 * handle_message reads and changes. Further tests cover a failing page emit, a missing
 * application, escaping of outside text, and frames that are not notifications. They also cover
 * repeated message ids, which reconnect addresses are followed, and the id memory's size and time
 * limits.
 */
#include <gtest/gtest.h>

#include "common/runtime.h"
#include "support/log_capture.h"
#include "twitch/eventsub/dispatch.h"
#include "twitch/eventsub_session_fixture.h"

namespace kelvane::twitch {
namespace {

using testing::Emitted;

// Members are built in declaration order. logs comes first, so the line the manager prints on
// creation is captured. app comes before manager, whose constructor takes app.get().
struct Handling {
  testing::LogCapture logs;
  std::shared_ptr<testing::FakeApp> app = fixtures::lasting_app();
  std::shared_ptr<TwitchEventSubManager> manager;
  // turn and seen persist across calls on one Handling, so repeats and reconnect addresses are
  // judged across frames.
  SessionTurn turn;
  RecentMessageIds seen;

  // with_app false hands the manager a null application, so nothing can be emitted.
  explicit Handling(bool with_app = true)
      : manager(TwitchEventSubManager::create(with_app ? app.get() : nullptr, "client-1")) {}

  // Runs the asynchronous handler to completion, so each test sees its effects as soon as handle
  // returns.
  Result<void> handle(const std::string& frame) { return rt::block_on(handle_message(manager, frame, turn, seen)); }
  Result<void> notify(const std::string& type, const std::string& event, const std::string& id = "m-1") {
    // id defaults to m-1; tests that check repeats pass their own ids.
    return handle(fixtures::notification_with_id(type, event, id));
  }
  std::vector<std::string> lines_after_create() const {
    auto out = logs.out();
    return {out.begin() + 1, out.end()};  // past the manager's configured line
  }
};

const std::string kSubscribe = R"({"user_id":"1","user_login":"u","user_name":"Sub_User","broadcaster_user_id":"9",
  "broadcaster_user_login":"b","broadcaster_user_name":"B","tier":"3000","is_gift":true})";
const std::string kGift = R"({"user_id":"5","user_login":"viewer1","user_name":"viewer1","broadcaster_user_id":"9",
  "broadcaster_user_login":"b","broadcaster_user_name":"B","total":5,"tier":"2000","cumulative_total":null,
  "is_anonymous":false})";
// All gifter fields are null here; the expected page event turns the ids into empty strings and
// the name into Anonymous.
const std::string kAnonymousGift = R"({"user_id":null,"user_login":null,"user_name":null,"broadcaster_user_id":"9",
  "broadcaster_user_login":"b","broadcaster_user_name":"B","total":3,"tier":"1000","cumulative_total":null,
  "is_anonymous":true})";
const std::string kAnonymousCheer = R"({"is_anonymous":true,"user_id":null,"user_login":null,"user_name":null,
  "broadcaster_user_id":"9","broadcaster_user_login":"b","broadcaster_user_name":"B","message":"hi","bits":100})";
const std::string kRaid = R"({"from_broadcaster_user_id":"3","from_broadcaster_user_login":"raider",
  "from_broadcaster_user_name":"Raider","to_broadcaster_user_id":"9","to_broadcaster_user_login":"b",
  "to_broadcaster_user_name":"B","viewers":42})";
const std::string kTimeout = R"({"user_id":"7","user_login":"user1","user_name":"user1","broadcaster_user_id":"9",
  "broadcaster_user_login":"b","broadcaster_user_name":"B","moderator_user_id":"8","moderator_user_login":"mod1",
  "moderator_user_name":"mod1","reason":"spam","banned_at":"2023-01-01T00:00:00Z","ends_at":"2023-01-01T00:10:00Z",
  "is_permanent":false})";
// Unlike kTimeout, this event has no end time and no reason, which selects the "banned" wording
// and "No reason" in the announcement.
const std::string kPermanentBan = R"({"user_id":"7","user_login":"user1","user_name":"user1","broadcaster_user_id":"9",
  "broadcaster_user_login":"b","broadcaster_user_name":"B","moderator_user_id":"8","moderator_user_login":"mod1",
  "moderator_user_name":"mod1","reason":null,"banned_at":"2023-01-01T00:00:00Z","ends_at":null,"is_permanent":true})";
// type is playlist here, yet the expected page event says live, so the page type follows the kind
// rather than the event's field.
const std::string kOnline = R"({"id":"1","broadcaster_user_id":"9","broadcaster_user_login":"b",
  "broadcaster_user_name":"B","type":"playlist","started_at":"2023-01-01T00:00:00Z"})";
const std::string kOffline = R"({"broadcaster_user_id":"9","broadcaster_user_login":"b","broadcaster_user_name":"B"})";

// A chat message from the broadcaster that answers another and carries bits.
std::string broadcaster_reply() {
  // Starts from kChat and changes only what the chat flags depend on: badges, text, color, cheer
  // and reply.
  auto e = Json::parse(fixtures::kChat);
  // The VIP badge id is in capitals. The expected isVip is false, while isModerator is true even
  // though no moderator badge remains.
  e["badges"] = Json::array({{{"set_id", "broadcaster"}, {"id", "1"}, {"info", ""}},
                             {{"set_id", "VIP"}, {"id", "1"}, {"info", ""}}});
  e["message"]["text"] = "!so raider";
  e["color"] = nullptr;
  // bits in the payload come from cheer.bits; kChat's null cheer gives 0.
  e["cheer"] = {{"bits", 100}};
  e["reply"] = {{"parent_message_id", "p1"}, {"parent_message_body", "hello"}, {"parent_user_id", "3"},
                {"parent_user_name", "Raider"}, {"parent_user_login", "raider"}, {"thread_message_id", "p1"},
                {"thread_user_id", "3"}, {"thread_user_name", "Raider"}, {"thread_user_login", "raider"}};
  return e.dump();
}

// One row per routed kind: the frame's subscription type and event, the expected announcement
// line, and the two emitted events with their payloads.
struct Case {
  const char* name;
  const char* type;
  std::string event;
  std::string announcement;
  const char* page_event;
  Json page;
  const char* relay_event;
  Json relay;  // null: the same payload as the page event
};

// Worked values: gift tier 2000 is announced as Tier 2 and 1000 as Tier 1, and null gifter and
// cheerer names become Anonymous. The chat rows have their own relay payload, which drops color,
// badges, reply and fragments and adds isReply. Text beginning with '!' is expected to give
// isCommand true. Stream online and offline share one relay event name.
const Case kCases[] = {
    {"follow", "channel.follow", fixtures::kFollow, "[TwitchEventSub] New follower: Cool_User", "twitch_follower",
     {{"userName", "Cool_User"}}, "trigger_twitch_follower_graph", nullptr},
    {"subscribe", "channel.subscribe", kSubscribe, "[TwitchEventSub] New subscriber: Sub_User (tier: 3000)",
     "twitch_subscribe", {{"userName", "Sub_User"}, {"tier", "3000"}, {"isGift", true}},
     "trigger_twitch_subscribe_graph", nullptr},
    {"gift", "channel.subscription.gift", kGift,
     "[TwitchEventSub] Gift subscription: viewer1 gifted 5 Tier 2 subs (anonymous: false)", "twitch_gift_sub",
     {{"gifterId", "5"}, {"gifterLogin", "viewer1"}, {"gifterName", "viewer1"}, {"giftCount", 5}, {"tier", "2000"},
      {"cumulativeTotal", nullptr}, {"isAnonymous", false}},
     "trigger_twitch_gift_sub_graph", nullptr},
    {"anonymous gift", "channel.subscription.gift", kAnonymousGift,
     "[TwitchEventSub] Gift subscription: Anonymous gifted 3 Tier 1 subs (anonymous: true)", "twitch_gift_sub",
     {{"gifterId", ""}, {"gifterLogin", ""}, {"gifterName", "Anonymous"}, {"giftCount", 3}, {"tier", "1000"},
      {"cumulativeTotal", nullptr}, {"isAnonymous", true}},
     "trigger_twitch_gift_sub_graph", nullptr},
    {"anonymous cheer", "channel.cheer", kAnonymousCheer,
     "[TwitchEventSub] New cheer: 100 bits from Anonymous (anonymous: true)", "twitch_cheer",
     {{"userName", "Anonymous"}, {"bits", 100}, {"message", "hi"}, {"isAnonymous", true}},
     "trigger_twitch_cheer_graph", nullptr},
    {"raid", "channel.raid", kRaid, "[TwitchEventSub] New raid: Raider raided with 42 viewers", "twitch_raid",
     {{"raiderName", "Raider"}, {"viewers", 42}}, "trigger_twitch_raid_graph", nullptr},
    {"chat", "channel.chat.message", fixtures::kChat,
     "[TwitchEventSub] New chat message from viewer32: Hi chat Kappa @streamer", "twitch_chat_message",
     {{"messageId", "cc106a89-1814-919d-454c-f4f2f970aae7"}, {"userName", "viewer32"}, {"userLogin", "viewer32"},
      {"userId", "4145994"}, {"message", "Hi chat Kappa @streamer"}, {"messageType", "text"}, {"color", "#00FF7F"},
      {"badges", Json::parse(fixtures::kChat)["badges"]}, {"isBroadcaster", false}, {"isModerator", true},
      {"isSubscriber", true}, {"isVip", false}, {"isArtist", false}, {"isCommand", false}, {"bits", 0},
      {"reply", nullptr}, {"fragments", Json::parse(fixtures::kChat)["message"]["fragments"]}},
     "trigger_twitch_chat_graph",
     {{"messageId", "cc106a89-1814-919d-454c-f4f2f970aae7"}, {"userName", "viewer32"}, {"userLogin", "viewer32"},
      {"userId", "4145994"}, {"message", "Hi chat Kappa @streamer"}, {"messageType", "text"},
      {"isBroadcaster", false}, {"isModerator", true}, {"isSubscriber", true}, {"isVip", false}, {"isArtist", false},
      {"isCommand", false}, {"bits", 0}, {"isReply", false}}},
    {"broadcaster reply", "channel.chat.message", broadcaster_reply(),
     "[TwitchEventSub] New chat message from viewer32: !so raider", "twitch_chat_message",
     [] {
       // The expected page payload reuses the event's own badges, reply and fragments, so these
       // must pass through unchanged.
       auto e = Json::parse(broadcaster_reply());
       return Json{{"messageId", e["message_id"]}, {"userName", "viewer32"}, {"userLogin", "viewer32"},
                   {"userId", "4145994"}, {"message", "!so raider"}, {"messageType", "text"}, {"color", nullptr},
                   {"badges", e["badges"]}, {"isBroadcaster", true}, {"isModerator", true}, {"isSubscriber", false},
                   {"isVip", false}, {"isArtist", false}, {"isCommand", true}, {"bits", 100}, {"reply", e["reply"]},
                   {"fragments", e["message"]["fragments"]}};
     }(),
     "trigger_twitch_chat_graph",
     {{"messageId", "cc106a89-1814-919d-454c-f4f2f970aae7"}, {"userName", "viewer32"}, {"userLogin", "viewer32"},
      {"userId", "4145994"}, {"message", "!so raider"}, {"messageType", "text"}, {"isBroadcaster", true},
      {"isModerator", true}, {"isSubscriber", false}, {"isVip", false}, {"isArtist", false}, {"isCommand", true},
      {"bits", 100}, {"isReply", true}}},
    {"timeout", "channel.ban", kTimeout, "[TwitchEventSub] User user1 was timed out by mod1: spam", "twitch_ban",
     {{"userName", "user1"}, {"userId", "7"}, {"userLogin", "user1"}, {"moderatorName", "mod1"},
      {"moderatorId", "8"}, {"moderatorLogin", "mod1"}, {"reason", "spam"}, {"isPermanent", false},
      {"bannedAt", "2023-01-01T00:00:00Z"}, {"endsAt", "2023-01-01T00:10:00Z"}},
     "trigger_twitch_ban_graph", nullptr},
    {"permanent ban", "channel.ban", kPermanentBan, "[TwitchEventSub] User user1 was banned by mod1: No reason",
     "twitch_ban",
     {{"userName", "user1"}, {"userId", "7"}, {"userLogin", "user1"}, {"moderatorName", "mod1"},
      {"moderatorId", "8"}, {"moderatorLogin", "mod1"}, {"reason", nullptr}, {"isPermanent", true},
      {"bannedAt", "2023-01-01T00:00:00Z"}, {"endsAt", nullptr}},
     "trigger_twitch_ban_graph", nullptr},
    {"online", "stream.online", kOnline, "[TwitchEventSub] Stream went online: B (2023-01-01T00:00:00Z)",
     "twitch_stream_online",
     {{"type", "live"}, {"broadcaster_user_name", "B"}, {"broadcaster_user_id", "9"},
      {"broadcaster_user_login", "b"}, {"started_at", "2023-01-01T00:00:00Z"}},
     "trigger_twitch_stream_status_graph", nullptr},
    {"offline", "stream.offline", kOffline, "[TwitchEventSub] Stream went offline: B", "twitch_stream_offline",
     {{"type", "offline"}, {"broadcaster_user_name", "B"}, {"broadcaster_user_id", "9"},
      {"broadcaster_user_login", "b"}},
     "trigger_twitch_stream_status_graph", nullptr},
};

TEST(EventSubNotifications, EachKindBecomesItsPageEventThenItsRelayEvent) {
  // A fresh Handling per row keeps each row's emitted events and lines apart.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Handling h;
    ASSERT_TRUE(h.notify(c.type, c.event));
    auto emitted = h.app->emitted();
    // Exactly two emits, page first and relay second; the first printed line after the creation
    // line is the announcement.
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].event, c.page_event);
    EXPECT_EQ(emitted[0].payload, c.page);
    EXPECT_EQ(emitted[1].event, c.relay_event);
    EXPECT_EQ(emitted[1].payload, c.relay.is_null() ? c.page : c.relay);
    EXPECT_EQ(h.lines_after_create().front(), c.announcement);
  }
}

TEST(EventSubNotifications, UnbanStampsTheMomentAsDecimalSeconds) {
  Handling h;
  auto unban = Json::parse(kTimeout);
  // Drops the ban-only members, leaving the shape of an unban event.
  for (const char* k : {"reason", "banned_at", "ends_at", "is_permanent"}) unban.erase(k);
  ASSERT_TRUE(h.notify("channel.unban", unban.dump()));
  auto emitted = h.app->emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].event, "twitch_unban");
  EXPECT_EQ(emitted[1].event, "trigger_twitch_unban_graph");
  EXPECT_EQ(emitted[0].payload, emitted[1].payload);
  // unbannedAt depends on the moment the test runs, so only its form is checked: a non-empty
  // string of decimal digits.
  const auto& at = emitted[0].payload["unbannedAt"];
  ASSERT_TRUE(at.is_string());
  EXPECT_FALSE(at.get<std::string>().empty());
  EXPECT_EQ(at.get<std::string>().find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(h.lines_after_create().front(), "[TwitchEventSub] User user1 was unbanned by mod1");
}

TEST(EventSubNotifications, AFailedPageEmitStillRelaysAndSaysSoInsteadOfSuccess) {
  Handling h;
  // Makes the page emit fail with the text "page gone". The emitted list then holds only the relay
  // event, and the log shows the failure line before the relay's line.
  h.app->fail_emit(1, "page gone");
  ASSERT_TRUE(h.notify("channel.follow", fixtures::kFollow));
  auto emitted = h.app->emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, "trigger_twitch_follower_graph");
  EXPECT_EQ(h.lines_after_create(),
            (std::vector<std::string>{"[TwitchEventSub] New follower: Cool_User",
                                      "[TwitchEventSub] Failed to emit follower event: page gone",
                                      "[TwitchEventSub] Emitted graph trigger event for: Cool_User"}));
}

TEST(EventSubNotifications, WithoutAnApplicationOnlyTheAnnouncementIsPrinted) {
  // With a null application, neither emit happens, and no emit lines follow the announcement.
  Handling h(false);
  ASSERT_TRUE(h.notify("channel.raid", kRaid));
  EXPECT_EQ(h.lines_after_create(),
            std::vector<std::string>{"[TwitchEventSub] New raid: Raider raided with 42 viewers"});
}

TEST(EventSubNotifications, OutsideTextIsEscapedInLines) {
  Handling h;
  auto chat = Json::parse(fixtures::kChat);
  // Newlines and a forged log prefix in the chatter name and the message must not start a new log
  // line.
  chat["chatter_user_name"] = "evil\nname";
  chat["message"]["text"] = "line\r\n[TwitchEventSub] forged";
  ASSERT_TRUE(h.notify("channel.chat.message", chat.dump()));
  auto line = h.lines_after_create().front();
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_EQ(h.app->emitted()[0].payload["message"], "line\r\n[TwitchEventSub] forged");  // the page gets it whole
}

TEST(EventSubDispatch, MessagesThatAreNotNotificationsOrDoNotReadAreReportedAndChangeNothing) {
  struct Row {
    const char* name;
    std::string frame;
    bool ok;
    std::string line;  // the one line printed; empty for none
  } rows[] = {
      {"not json", "{not json", false, ""},
      {"keepalive", fixtures::kKeepalive, true, "[TwitchEventSub] Keepalive received"},
      {"revocation", fixtures::kRevocation, true,
       "[TwitchEventSub] Twitch revoked the channel.follow subscription: authorization_revoked"},
      {"revocation without its subscription",
       R"({"metadata":{"message_id":"r","message_type":"revocation","message_timestamp":"t"},"payload":{}})", false,
       ""},
      {"unknown type", R"({"metadata":{"message_id":"u","message_type":"session_other","message_timestamp":"t"},
        "payload":{}})",
       true, "[TwitchEventSub] Unknown message type: session_other"},
      {"unrouted type", fixtures::notification_with_id("channel.update", "{}", "m-2"), true, ""},
      {"event missing a field", fixtures::notification_with_id("channel.cheer", R"({"is_anonymous":false})", "m-3"),
       true, "[TwitchEventSub] Could not read the channel.cheer event: missing field `broadcaster_user_id`"},
      {"welcome without a session", R"({"metadata":{"message_id":"w","message_type":"session_welcome",
        "message_timestamp":"t"},"payload":{}})",
       false, ""},
  };
  // For every row, nothing is emitted and the manager's session_id stays empty. Text that does not
  // parse, a revocation without its subscription, and a welcome without its session fail the call
  // and print nothing. An unrouted notification type succeeds silently, while an event that cannot
  // be read as its kind succeeds with a line naming the missing field.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Handling h;
    EXPECT_EQ(h.handle(r.frame).has_value(), r.ok);
    EXPECT_TRUE(h.app->emitted().empty());
    EXPECT_FALSE(h.manager->session_id());
    auto lines = h.lines_after_create();
    // gtest streams the message only when the check fails, so lines.front() is reached only when
    // lines is non-empty.
    if (r.line.empty())
      EXPECT_TRUE(lines.empty()) << lines.front();
    else
      EXPECT_EQ(lines, std::vector<std::string>{r.line});
  }
}

TEST(EventSubDispatch, ARepeatedMessageIdIsDroppedWithOneLine) {
  Handling h;
  // The second frame with the id "same" is dropped, leaving two follower page events: one for
  // "same" and one for "other".
  ASSERT_TRUE(h.notify("channel.follow", fixtures::kFollow, "same"));
  ASSERT_TRUE(h.notify("channel.follow", fixtures::kFollow, "same"));
  ASSERT_TRUE(h.notify("channel.follow", fixtures::kFollow, "other"));
  EXPECT_EQ(h.app->emitted("twitch_follower").size(), 2u);
  EXPECT_TRUE(h.logs.contains("[TwitchEventSub] Dropped repeated message: same"));
}

TEST(EventSubDispatch, ReconnectIsFollowedOnlyToAWssAddressOfTheSameService) {
  struct Row {
    const char* url;
    bool followed;
  } rows[] = {
      {"wss://eventsub.wss.twitch.tv?id=abc", true},
      {"wss://eventsub.wss.twitch.tv:8443/ws", true},
      {"ws://eventsub.wss.twitch.tv/ws", false},
      {"wss://elsewhere.example/ws", false},
      {"wss://eventsub.wss.twitch.tv.example/ws", false},
  };
  // Only a wss address whose host is exactly eventsub.wss.twitch.tv, with or without a port, is
  // stored in turn.reconnect_url. A plain ws scheme, another host, or a host that merely begins
  // with the service's name is refused. The "Reconnect requested" line is printed in every case.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    Handling h;
    auto frame = Json::parse(fixtures::kReconnect);
    frame["payload"]["session"]["reconnect_url"] = r.url;
    ASSERT_TRUE(h.handle(frame.dump()));
    EXPECT_EQ(h.turn.reconnect_url.has_value(), r.followed);
    EXPECT_TRUE(h.logs.contains("[TwitchEventSub] Reconnect requested"));
  }
}

TEST(RecentMessageIds, RemembersTheLastHundredForTenMinutes) {
  using namespace std::chrono_literals;
  // All times are steady_clock points, so the window does not depend on wall-clock time.
  auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  RecentMessageIds ids;
  EXPECT_FALSE(ids.repeated("a", t0));
  // Nine minutes after the first sighting is still inside the ten-minute window; exactly ten
  // minutes already falls outside it.
  EXPECT_TRUE(ids.repeated("a", t0 + 9min));
  EXPECT_FALSE(ids.repeated("a", t0 + 10min));  // past the window since it was first seen

  RecentMessageIds full;
  // Adds 101 distinct ids, all new, at one moment, so only the count limit of 100 can evict.
  for (int i = 0; i < 101; ++i) EXPECT_FALSE(full.repeated(std::to_string(i), t0));
  EXPECT_FALSE(full.repeated("0", t0));   // the oldest gave way to the 101st
  EXPECT_TRUE(full.repeated("100", t0));
}

}  // namespace
}  // namespace kelvane::twitch

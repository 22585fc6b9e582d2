/*
 * Each test drives the Twitch trigger kinds through TriggerKindsTest. A case replaces the graph
 * with one active instance holding trigger "t", an edge e1 to "after" and a "probe" node, then
 * sends one Twitch event through a GraphProcessor send method and flushes. It then checks the one
 * emitted notification, the keys written into t's data, the count of graph_node_triggered for t,
 * and whether e1 was taken. The helpers below return lambdas over the processor, so a Case can
 * hold its send step and run it after the graph is in place; the log tests compare exact lines.
 */
#include <limits>

#include "support/fake_clock.h"
#include "twitch_obs_trigger_fixture.h"

using namespace kelvane;
using namespace kelvane::graph;
using namespace kelvane::graph::testing;
using kelvane::testing::LogCapture;

namespace {

using P = const GraphProcessor&;
// A stored followerCount at the largest uint64 value stays there after another follower instead of
// wrapping to 0.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// The name is captured by value, so the lambda outlives the call; it returns the send's Result for
// ASSERT_TRUE in run_cases.
auto follower(std::string name) {
  return [name](P p) { return p.send_twitch_follower_event(name); };
}
// Only the bit count varies; cheerer "Cid", message "cheer!" and non-anonymous are fixed to match
// the payload and written keys built in TwitchCheerRange.
auto cheer(std::uint32_t bits) {
  return [bits](P p) { return p.send_twitch_cheer_event("Cid", bits, "cheer!", false); };
}
// The same record feeds both the sent event and the expected payload in TwitchBanTimeoutAndUnban,
// so every field compared there comes from here.
GraphEvent::TwitchBan ban_event(bool permanent, std::optional<std::string> reason, bool unban = false) {
  GraphEvent::TwitchBan b;
  b.user_name = "Troll";
  b.user_id = "66";
  b.user_login = "troll";
  b.moderator_name = "Mod";
  b.moderator_id = "7";
  b.moderator_login = "mod";
  b.reason = std::move(reason);
  b.is_permanent = permanent;
  b.banned_at = "2026-01-01T00:00:00Z";
  // Only a timeout (not permanent, not an unban) gets an end time, so permanent bans and unbans
  // expect endsAt null and the timeout case expects this value written into the node's data.
  if (!permanent && !unban) b.ends_at = "2026-01-01T00:10:00Z";
  b.is_unban = unban;
  return b;
}
// The event is built once when the lambda is made, so each call sends an identical record.
auto ban(bool permanent, std::optional<std::string> reason, bool unban = false) {
  return [e = ban_event(permanent, std::move(reason), unban)](P p) { return p.send_twitch_ban_event(e); };
}
// Message id "m1" and user Alice are fixed to match the chat payload; only the text varies, which
// lets the newline case check how the log escapes it.
GraphEvent::TwitchChat chat_event(std::string message) {
  GraphEvent::TwitchChat c;
  c.message_id = "m1";
  c.user_name = "Alice";
  c.user_login = "alice";
  c.user_id = "11";
  c.message = std::move(message);
  c.message_type = "text";
  return c;
}
auto chat(std::string message) {
  return [e = chat_event(std::move(message))](P p) { return p.send_twitch_chat_event(e); };
}
// The defaults give the title and viewer count of the live payload.
auto stream(std::string type, std::optional<std::string> title = "Title", std::optional<std::int64_t> viewers = 42) {
  return [=](P p) {
    GraphEvent::TwitchStreamStatus s;
    s.event_type = type;
    s.broadcaster_user_name = "Me";
    s.title = title;
    // The category follows the title: "Art" only when a title is given, so stream("live",
    // std::nullopt, std::nullopt) sends title, category and viewer count all empty and the payload
    // shows all three as null.
    s.category_name = title ? std::optional<std::string>("Art") : std::nullopt;
    s.viewer_count = viewers;
    return p.send_twitch_stream_status_event(s);
  };
}

}  // namespace

// The counters start from a missing key (0 to 1), go on from a stored number (41 to 42) and
// saturate at kMax. A gift adds its giftCount to the stored total (3 + 5 = 8), and a missing
// cumulative total is written as null. A non-numeric totalRaids "x" counts as missing and becomes
// 1.
TEST_F(TriggerKindsTest, TwitchFollowerSubscribeGiftAndRaid) {
  run_cases({
      {"follower", "twitch-follower-trigger", Json::object(), follower("Ann"), "graph_twitch_follower_triggered",
       {{"userName", "Ann"}}, {{"lastFollower", "Ann"}, {"followerCount", 1}, {"isConnected", true}}, 1, true},
      {"follower count goes on", "twitch-follower-trigger", {{"followerCount", 41}}, follower("Ann"),
       "graph_twitch_follower_triggered", {{"userName", "Ann"}}, {{"followerCount", 42}}, 1, true},
      {"follower count saturates", "twitch-follower-trigger", {{"followerCount", kMax}}, follower("Ann"),
       "graph_twitch_follower_triggered", {{"userName", "Ann"}}, {{"followerCount", kMax}}, 1, true},
      {"subscribe", "twitch-subscribe-trigger", Json::object(),
       [](P p) { return p.send_twitch_subscribe_event("Sam", "2000", true); }, "graph_twitch_subscribe_triggered",
       {{"userName", "Sam"}, {"tier", "2000"}, {"isGift", true}},
       {{"lastSubscriber", "Sam"}, {"subscriberTier", "2000"}, {"isGift", true}, {"subscriberCount", 1},
        {"isConnected", true}},
       1, true},
      {"gift without cumulative total", "twitch-gift-sub-trigger", {{"totalGiftsReceived", 3}},
       [](P p) { return p.send_twitch_gift_sub_event("Gus", "gus", 5, "1000", std::nullopt, false); },
       "graph_twitch_gift_sub_triggered",
       {{"gifterName", "Gus"}, {"gifterLogin", "gus"}, {"giftCount", 5}, {"tier", "1000"}, {"cumulativeTotal", nullptr},
        {"isAnonymous", false}},
       {{"lastGifter", "Gus"}, {"lastGifterLogin", "gus"}, {"giftCount", 5}, {"giftTier", "1000"},
        {"cumulativeGifts", nullptr}, {"isAnonymousGift", false}, {"totalGiftsReceived", 8}},
       1, true},
      {"gift with cumulative total", "twitch-gift-sub-trigger", Json::object(),
       [](P p) { return p.send_twitch_gift_sub_event("Gus", "gus", 1, "3000", 20u, true); },
       "graph_twitch_gift_sub_triggered",
       {{"gifterName", "Gus"}, {"gifterLogin", "gus"}, {"giftCount", 1}, {"tier", "3000"}, {"cumulativeTotal", 20},
        {"isAnonymous", true}},
       {{"cumulativeGifts", 20}, {"isAnonymousGift", true}, {"totalGiftsReceived", 1}}, 1, true},
      {"raid", "twitch-raid-trigger", {{"totalRaids", "x"}}, [](P p) { return p.send_twitch_raid_event("Rae", 30); },
       "graph_twitch_raid_triggered", {{"raiderName", "Rae"}, {"viewers", 30}},
       {{"lastRaider", "Rae"}, {"raidViewers", 30}, {"totalRaids", 1}, {"isConnected", true}}, 1, true},
  });
}

TEST_F(TriggerKindsTest, TwitchCheerRange) {
  // Every case stores totalBits as text, so the written totalBits equals bits: a non-numeric total
  // counts as 0 before the bits are added. Each case still expects the notification and the
  // written keys, so a cheer outside the range updates the node and emits, and the range only
  // decides the node run and the edge.
  auto c = [](const char* what, Json data, std::uint32_t bits, bool fires) {
    data["totalBits"] = "not a number";
    return Case{what, "twitch-cheer-trigger", data, cheer(bits), "graph_twitch_cheer_triggered",
                {{"userName", "Cid"}, {"bits", bits}, {"message", "cheer!"}, {"isAnonymous", false}},
                {{"lastCheerer", "Cid"}, {"bitsAmount", bits}, {"cheerMessage", "cheer!"}, {"totalBits", bits}},
                fires ? 1u : 0u, fires};
  };
  // Both bounds are inclusive: 100 and 500 fire, 99 and 501 do not.
  const Json range = {{"minBits", 100}, {"maxBits", 500}};
  // Without bounds the minimum is 1 and there is no maximum, so 0 stays out and 100000 fires. A
  // maxBits of 2999 stops 3000, while a maxBits of 3000 lets 5000 through, as no cap. A minimum
  // given as text "100" is ignored, so 5 bits falls in the default range.
  run_cases({
      c("default range, 1 bit", Json::object(), 1, true),
      c("default range has no upper bound", Json::object(), 100000, true),
      c("0 bits is below the default minimum", Json::object(), 0, false),
      c("below minimum", range, 99, false),
      c("minimum is inclusive", range, 100, true),
      c("maximum is inclusive", range, 500, true),
      c("above maximum", range, 501, false),
      c("2999 caps", {{"maxBits", 2999}}, 3000, false),
      c("3000 caps nothing", {{"maxBits", 3000}}, 5000, true),
      c("minimum as text counts as missing", {{"minBits", "100"}}, 5, true),
  });
}

// The first line shows the range resolved for empty data, "1-unlimited", with in_range false for 0
// bits; the second is the refusal that leaves the edge untaken.
TEST_F(TriggerKindsTest, TwitchCheerLogsItsRange) {
  LogCapture logs;
  replace(one_trigger("twitch-cheer-trigger", Json::object()));
  ASSERT_TRUE(cheer(0)(*processor()));
  flush();
  EXPECT_TRUE(logs.contains("[TwitchCheerTriggerNode] Twitch cheer trigger executed: twitch-cheer-trigger Node "
                            "(cheerer: Cid, bits: 0, range: 1-unlimited, in_range: false, total: 0, anonymous: false)"));
  EXPECT_TRUE(logs.contains("[TwitchCheerTriggerNode] Cheer of 0 bits is outside range 1-unlimited, not triggering"));
}

TEST_F(TriggerKindsTest, TwitchBanTimeoutAndUnban) {
  // The expected notification is rebuilt from ban_event, so endsAt is the timeout's end time or
  // null, and a missing reason is null.
  auto payload = [](bool permanent, std::optional<std::string> reason, bool unban = false) {
    auto e = ban_event(permanent, reason, unban);
    return Json{{"userName", "Troll"},     {"userId", "66"},          {"userLogin", "troll"},
                {"moderatorName", "Mod"},  {"moderatorId", "7"},      {"moderatorLogin", "mod"},
                {"reason", reason ? Json(*reason) : Json(nullptr)},   {"isPermanent", permanent},
                {"bannedAt", e.banned_at}, {"endsAt", e.ends_at ? Json(*e.ends_at) : Json(nullptr)}};
  };
  const std::string ev = "graph_twitch_ban_triggered";
  // Every case expects the notification, even when the node does not run. A timeout raises
  // totalTimeouts and leaves totalBans (4 stays 4); a ban without reason keeps the stored reason.
  // triggerType "unban" skips a ban but still counts it, while a default node neither runs nor
  // counts on an unban. Only is_unban marks an unban, not the reason text "Unbanned". The trigger
  // type is read without regard to case ("BAN"), and "both" fires on an unban.
  run_cases({
      {"permanent ban", "twitch-ban-trigger", Json::object(), ban(true, "spam"), ev, payload(true, "spam"),
       {{"lastBannedUser", "Troll"}, {"lastBannedUserId", "66"}, {"lastBannedUserLogin", "troll"},
        {"moderatorName", "Mod"}, {"moderatorId", "7"}, {"moderatorLogin", "mod"}, {"reason", "spam"},
        {"isPermanent", true}, {"totalBans", 1}, {"isConnected", true}},
       1, true},
      {"timeout counts timeouts only", "twitch-ban-trigger", {{"totalBans", 4}}, ban(false, "calm down"), ev,
       payload(false, "calm down"), {{"totalBans", 4}, {"totalTimeouts", 1}, {"endsAt", "2026-01-01T00:10:00Z"}}, 1,
       true},
      {"a ban without reason keeps the earlier one", "twitch-ban-trigger", {{"reason", "spam"}}, ban(true, std::nullopt),
       ev, payload(true, std::nullopt), {{"reason", "spam"}}, 1, true},
      {"unban node skips a ban", "twitch-ban-trigger", {{"triggerType", "unban"}}, ban(true, "x"), ev,
       payload(true, "x"), {{"totalBans", 1}}, 0, false},
      {"unban node fires for an unban", "twitch-ban-trigger", {{"triggerType", "unban"}}, ban(true, std::nullopt, true),
       ev, payload(true, std::nullopt, true), {{"isUnban", true}}, 1, true},
      {"an unban is no ban and counts nothing", "twitch-ban-trigger", {{"totalBans", 2}}, ban(true, std::nullopt, true),
       ev, payload(true, std::nullopt, true), {{"totalBans", 2}}, 0, false},
      {"the reason text Unbanned does not make an unban", "twitch-ban-trigger", {{"triggerType", "unban"}},
       ban(true, "Unbanned"), ev, payload(true, "Unbanned"), {{"reason", "Unbanned"}, {"isUnban", false}}, 0, false},
      {"BAN in upper case works as ban", "twitch-ban-trigger", {{"triggerType", "BAN"}}, ban(true, "x"), ev,
       payload(true, "x"), Json::object(), 1, true},
      {"both fires for an unban", "twitch-ban-trigger", {{"triggerType", "both"}}, ban(false, std::nullopt, true), ev,
       payload(false, std::nullopt, true), Json::object(), 1, true},
  });
}

// Both events reach the same node before one flush, and the counts carry over between them: the
// timeout leaves bans 0 and timeouts 1, then the ban makes bans 1 and keeps timeouts 1.
TEST_F(TriggerKindsTest, TwitchBanLines) {
  LogCapture logs;
  replace(one_trigger("twitch-ban-trigger", Json::object()));
  // The quotes in the reason show up escaped inside Some(...) in the log, and a missing reason is
  // logged as None.
  ASSERT_TRUE(ban(false, "say \"hi\"")(*processor()));
  ASSERT_TRUE(ban(true, std::nullopt)(*processor()));
  flush();
  EXPECT_TRUE(logs.contains(
      R"([GraphProcessor] Handling Twitch ban event: timed out Troll by Mod (permanent: false, reason: Some("say \"hi\"")))"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] Updated ban node t with timeout action by Mod: Troll (total bans: 0, "
                            "total timeouts: 1)"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] Handling Twitch ban event: banned Troll by Mod (permanent: true, "
                            "reason: None)"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] Updated ban node t with ban action by Mod: Troll (total bans: 1, "
                            "total timeouts: 1)"));
}

// Pattern "hello" matches "Say Hello" in spite of the case, matchCount goes on from 9 to 10, and a
// node without a pattern matches any message.
TEST_F(TriggerKindsTest, TwitchChatMatchesWhileCollecting) {
  const Json payload = {{"messageId", "m1"}, {"userName", "Alice"}, {"message", "Say Hello"}, {"isCommand", false},
                        {"bits", 0}};
  run_cases({
      {"matching message", "twitch-chat-trigger", {{"messagePattern", "hello"}, {"matchCount", 9}}, chat("Say Hello"),
       "graph_twitch_chat_triggered", payload,
       {{"lastMessage", "Say Hello"}, {"lastUser", "Alice"}, {"matchCount", 10}, {"isConnected", true}}, 1, true},
      {"no pattern matches every message", "twitch-chat-trigger", Json::object(), chat("Say Hello"),
       "graph_twitch_chat_triggered", payload, {{"matchCount", 1}}, 1, true},
  });

  // A node whose pattern does not match is not collected at all: no notification, no matchCount
  // written, and "after" does not run.
  LogCapture logs;
  replace(one_trigger("twitch-chat-trigger", {{"messagePattern", "bye"}}));
  app().clear_emitted();
  // "after" already ran in the cases above, so its count is compared with the value from before
  // the send rather than with zero.
  const auto after_before = rec->count("after");
  ASSERT_TRUE(chat("Say\nHello")(*processor()));
  flush();
  EXPECT_TRUE(app().emitted("graph_twitch_chat_triggered").empty());
  EXPECT_FALSE(data_of("i", "t").contains("matchCount"));
  EXPECT_EQ(rec->count("after"), after_before);
  // The newline in the message appears as the two characters \n in the log line.
  EXPECT_TRUE(logs.contains("[GraphProcessor] No matching Twitch chat nodes found for message: Say\\nHello"));
}

TEST_F(TriggerKindsTest, TwitchStreamStatus) {
  // The fixed clock makes lastStatusChange predictable: 4500 ms past the hour is written as
  // 00:04.500 with a +00:00 offset.
  kelvane::testing::FakeClockScope clock(std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + std::chrono::hours(3) +
                                         std::chrono::milliseconds(4500));
  const std::string ev = "graph_twitch_stream_status_triggered";
  const Json live_payload = {{"status", "live"}, {"broadcasterName", "Me"}, {"title", "Title"}, {"category", "Art"},
                             {"viewerCount", 42}};
  const Json offline_payload = {{"status", "offline"}, {"broadcasterName", "Me"}, {"title", "Title"},
                                {"category", "Art"}, {"viewerCount", 42}};
  // A live event writes streamStatus "online". An offline event for a "both" node clears title and
  // category to "" and viewers to 0. A live event without title keeps the stored one. An event of
  // type "online" is not treated as live, so a "both" node records it as offline with 0 viewers.
  run_cases({
      {"online node, live event", "twitch-online-trigger", Json::object(), stream("live"), ev, live_payload,
       {{"streamStatus", "online"}, {"streamTitle", "Title"}, {"streamCategory", "Art"}, {"viewerCount", 42},
        {"lastStatusChange", "2026-01-02T03:00:04.500+00:00"}, {"isConnected", true}},
       1, true},
      {"both, offline event", "twitch-online-trigger", {{"triggerType", "both"}, {"streamTitle", "old"}},
       stream("offline"), ev, offline_payload,
       {{"streamStatus", "offline"}, {"streamTitle", ""}, {"streamCategory", ""}, {"viewerCount", 0}}, 1, true},
      {"live without title keeps the old one", "twitch-online-trigger", {{"streamTitle", "old"}},
       stream("live", std::nullopt, std::nullopt), ev,
       {{"status", "live"}, {"broadcasterName", "Me"}, {"title", nullptr}, {"category", nullptr},
        {"viewerCount", nullptr}},
       {{"streamTitle", "old"}, {"streamStatus", "online"}}, 1, true},
      {"type online is not live", "twitch-online-trigger", {{"triggerType", "both"}}, stream("online"), ev,
       {{"status", "online"}, {"broadcasterName", "Me"}, {"title", "Title"}, {"category", "Art"}, {"viewerCount", 42}},
       {{"streamStatus", "offline"}, {"viewerCount", 0}}, 1, true},
  });

  // Nodes whose trigger type does not fit the event are not collected at all.
  struct Skip {
    const char* trigger_type;
    const char* event_type;
  } skips[] = {{"online", "offline"}, {"offline", "live"}, {"Online", "live"}, {"", "live"}, {"online", "online"}};
  for (const auto& s : skips) {
    replace(one_trigger("twitch-online-trigger", {{"triggerType", s.trigger_type}}));
    app().clear_emitted();
    ASSERT_TRUE(stream(s.event_type)(*processor()));
    flush();
    EXPECT_TRUE(app().emitted(ev).empty()) << s.trigger_type << " / " << s.event_type;
    // Unlike ban and cheer nodes, a node left out here gets nothing written, so streamStatus stays
    // absent.
    EXPECT_FALSE(data_of("i", "t").contains("streamStatus"));
  }

  // Run by its id, the node itself compares its trigger type with the stored status.
  LogCapture logs;
  // The event path is bypassed: running t by id makes the node compare "online" with the stored
  // "offline" itself, log the mismatch and take no edge.
  replace(one_trigger("twitch-online-trigger", {{"triggerType", "online"}, {"streamStatus", "offline"}}));
  app().clear_emitted();
  ASSERT_TRUE(trigger("i", "t"));
  flush();
  EXPECT_TRUE(logs.contains("[TwitchOnlineTriggerNode] Trigger type mismatch: configured=online, status=offline"));
  EXPECT_TRUE(edges_seen().empty());
}

TEST_F(TriggerKindsTest, TwitchTwoInstancesInOrderAndNonObjectData) {
  LogCapture logs;
  auto inst = [](const std::string& id, Json data) {
    return instance(id, true, Json::array({node("t", "twitch-follower-trigger", std::move(data))}));
  };
  // Instance b's data is an array, not an object, and "off" is built with false; the probe sits in
  // its own instance "i" so flush still works.
  replace(Json::array({inst("a", Json::object()), inst("b", Json::array()), instance("off", false,
                       Json::array({node("t", "twitch-follower-trigger")})),
                       instance("i", true, Json::array({node("probe", "test-stop")}))}));
  app().clear_emitted();
  ASSERT_TRUE(follower("Ann")(*processor()));
  ASSERT_TRUE(follower("Bo")(*processor()));
  flush();
  // Two followers raise a's count from missing to 2.
  EXPECT_EQ(data_of("a", "t")["followerCount"], 2);
  EXPECT_EQ(data_of("b", "t"), Json::array());  // no object: nothing written
  EXPECT_FALSE(data_of("off", "t").contains("followerCount"));
  auto sent = app().emitted("graph_twitch_follower_triggered");
  // Each event notifies once per collected node, a then b in instance order, so two events give 4
  // and sent[3] is Bo for b; b emits even though its data takes no write, and "off" emits nothing.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].payload["instanceId"], "a");
  EXPECT_EQ(sent[1].payload["instanceId"], "b");
  EXPECT_EQ(sent[3].payload["userName"], "Bo");
  EXPECT_TRUE(logs.contains("[GraphProcessor] Found matching Twitch follower node: t in instance: a"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] Updated node t with follower: Bo (count: 2)"));

  // With only the probe left there is no raid node; the send still succeeds and the handler only
  // logs.
  replace(Json::array({instance("i", true, Json::array({node("probe", "test-stop")}))}));
  ASSERT_TRUE(processor()->send_twitch_raid_event("Rae", 1));
  flush();
  EXPECT_TRUE(logs.contains("[GraphProcessor] No active Twitch raid nodes found to trigger"));
}

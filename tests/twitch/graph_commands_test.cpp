// The relay and test commands: what each one queues, prints and refuses.
#include <gmock/gmock.h>

#include "twitch_fixture.h"

namespace kelvane::twitch::test {
namespace {

using ::testing::HasSubstr;

// The first argument to variant_json for each event kind the cases build; the subscribe and
// follower rows pass 7 and 6 directly.
constexpr int kGiftSub = 8, kCheer = 9, kRaid = 10, kChat = 11, kBan = 12, kStreamStatus = 13;

// One command call and what it should cause: the event queued to the processor, the tagged line
// printed, and the error text once the channel is closed. The same rows drive three tests, so a
// change to a command's output is made here once.
struct Case {
  const char* command;
  // Arguments use the command's camelCase keys, while expected holds the queued event with
  // snake_case field names.
  Json args;
  Json expected;
  std::optional<std::string> line;  // none: the command prints nothing
  // Text that follows "error: " when the command runs after the receiving end is gone.
  std::string closed_error;
};

// The user name holds a real newline, so the printed line can be checked for it escaped as \n.
// Keys in extra replace or add to the defaults through update; for example, {isPermanent: true}
// turns the default false into true.
Json ban_args(Json extra = Json::object()) {
  Json args{{"userName", "Troll\n1"}, {"userId", "u1"},         {"userLogin", "troll1"}, {"moderatorName", "Mod"},
            {"moderatorId", "m1"},    {"moderatorLogin", "mod"}, {"isPermanent", false}, {"bannedAt", "2024-01-01"}};
  args.update(extra);
  return args;
}

// The event the ban arguments should become. reason and ends_at are passed as null when the
// arguments leave reason and endsAt out.
Json ban_event(Json reason, bool permanent, Json ends_at, bool unban) {
  return variant_json(kBan, {{"user_name", "Troll\n1"}, {"user_id", "u1"}, {"user_login", "troll1"},
                             {"moderator_name", "Mod"}, {"moderator_id", "m1"}, {"moderator_login", "mod"},
                             {"reason", reason}, {"is_permanent", permanent}, {"banned_at", "2024-01-01"},
                             {"ends_at", ends_at}, {"is_unban", unban}});
}

// Takes a signed bits count so a negative value can be sent. The message holds a newline and an
// apostrophe to test the printed line's quoting.
Json chat_args(int bits) {
  return {{"messageId", "m-1"},     {"userName", "Viewer"}, {"userLogin", "viewer"},  {"userId", "v1"},
          {"message", "it's\nme"}, {"messageType", "text"}, {"isBroadcaster", false}, {"isModerator", true},
          {"isSubscriber", false},  {"isVip", true},        {"isArtist", false},      {"isCommand", false},
          {"bits", bits},           {"isReply", true}};
}

// bits is unsigned here because a negative input arrives as 0; for example, chat_args(-5) pairs
// with chat_event(0).
Json chat_event(std::uint32_t bits) {
  return variant_json(kChat, {{"message_id", "m-1"}, {"user_name", "Viewer"}, {"user_login", "viewer"},
                              {"user_id", "v1"}, {"message", "it's\nme"}, {"message_type", "text"},
                              {"is_broadcaster", false}, {"is_moderator", true}, {"is_subscriber", false},
                              {"is_vip", true}, {"is_artist", false}, {"is_command", false}, {"bits", bits},
                              {"is_reply", true}});
}

// giftCount is 4294967295, the largest 32-bit unsigned value, which is accepted and printed whole.
// total may be null or a number.
Json gift_args(const char* tier, Json total) {
  return {{"gifterName", "Gen"}, {"gifterLogin", "gen"}, {"giftCount", 4294967295u},
          {"tier", tier},        {"cumulativeTotal", total}, {"isAnonymous", true}};
}

Json gift_event(const char* tier, Json total) {
  return variant_json(kGiftSub, {{"gifter_name", "Gen"}, {"gifter_login", "gen"}, {"gift_count", 4294967295u},
                                 {"tier", tier}, {"cumulative_total", total}, {"is_anonymous", true}});
}

// Rows are listed in the order they are invoked, and the first test reads the queue back and
// compares it in this same order.
std::vector<Case> cases() {
  // Every ban row, trigger and test alike, fails with this text when the channel is closed.
  const std::string ban_closed = "Failed to send Twitch ban event: channel closed";
  // Negative cheer bits, raid viewers and chat bits arrive and print as 0, while viewerCount -3 is
  // kept. 2147483647 bits pass, and an unknown extra key is ignored. Stream status fields left out
  // become null, and an empty type leaves the line ending in "B - ". The test gift sub line names
  // Tier 2 for 2000, Tier 3 for 3000 and Tier 1 for anything else. The test chat trigger queues a
  // fixed message whatever nodeId says. The ban line says banned only when isPermanent is true and
  // prints reason as None or Some("...").
  return {
      {"trigger_twitch_ban_graph", ban_args(), ban_event(nullptr, false, nullptr, false),
       "[TwitchGraph] Triggering ban nodes for: Troll\\n1 by Mod", ban_closed},
      {"trigger_twitch_ban_graph", ban_args({{"reason", ""}, {"endsAt", "2024-01-02"}, {"isUnban", true}}),
       ban_event("", false, "2024-01-02", true), "[TwitchGraph] Triggering ban nodes for: Troll\\n1 by Mod",
       ban_closed},
      {"trigger_twitch_cheer_graph", {{"userName", "C"}, {"bits", -5}, {"message", "hi"}, {"isAnonymous", false}},
       variant_json(kCheer, {{"user_name", "C"}, {"bits", 0}, {"message", "hi"}, {"is_anonymous", false}}),
       "[TwitchGraph] Triggering cheer nodes for: C (0 bits, anonymous: false)",
       "Failed to send Twitch cheer event: channel closed"},
      {"trigger_twitch_cheer_graph",
       {{"userName", "C"}, {"bits", 2147483647}, {"message", ""}, {"isAnonymous", true}, {"extra", 1}},
       variant_json(kCheer, {{"user_name", "C"}, {"bits", 2147483647}, {"message", ""}, {"is_anonymous", true}}),
       "[TwitchGraph] Triggering cheer nodes for: C (2147483647 bits, anonymous: true)",
       "Failed to send Twitch cheer event: channel closed"},
      {"trigger_twitch_raid_graph", {{"raiderName", "R"}, {"viewers", -1}},
       variant_json(kRaid, {{"raider_name", "R"}, {"viewers", 0}}),
       "[TwitchGraph] Triggering raid nodes for: R (0 viewers)", "Failed to send Twitch raid event: channel closed"},
      {"trigger_twitch_stream_status_graph",
       {{"type", ""}, {"broadcasterUserName", "B"}, {"broadcasterUserId", "1"}, {"broadcasterUserLogin", "b"}},
       variant_json(kStreamStatus, {{"event_type", ""}, {"broadcaster_user_name", "B"}, {"broadcaster_user_id", "1"},
                                    {"broadcaster_user_login", "b"}, {"title", nullptr}, {"category_name", nullptr},
                                    {"viewer_count", nullptr}, {"started_at", nullptr}}),
       "[TwitchGraph] Triggering stream status nodes: B - ", "Failed to send Twitch stream status event: channel closed"},
      {"trigger_twitch_stream_status_graph",
       {{"type", "live"}, {"broadcasterUserName", "B"}, {"broadcasterUserId", "1"}, {"broadcasterUserLogin", "b"},
        {"title", "T"}, {"categoryName", "Art"}, {"viewerCount", -3}, {"startedAt", "now"}},
       variant_json(kStreamStatus, {{"event_type", "live"}, {"broadcaster_user_name", "B"},
                                    {"broadcaster_user_id", "1"}, {"broadcaster_user_login", "b"}, {"title", "T"},
                                    {"category_name", "Art"}, {"viewer_count", -3}, {"started_at", "now"}}),
       "[TwitchGraph] Triggering stream status nodes: B - live",
       "Failed to send Twitch stream status event: channel closed"},
      {"trigger_twitch_subscribe_graph", {{"userName", "S"}, {"tier", "Tier 1"}, {"isGift", true}},
       variant_json(7, {{"user_name", "S"}, {"tier", "Tier 1"}, {"is_gift", true}}),
       "[TwitchGraph] Triggering subscribe nodes for: S (tier: Tier 1, gift: true)",
       "Failed to send Twitch subscribe event: channel closed"},
      {"trigger_twitch_follower_graph", {{"userName", ""}}, variant_json(6, {{"user_name", ""}}),
       "[TwitchGraph] Triggering follower nodes for: ", "Failed to send Twitch follower event: channel closed"},
      {"trigger_twitch_chat_graph", chat_args(-5), chat_event(0),
       "[TwitchGraph] Triggering chat nodes for: Viewer (message: 'it's\\nme', command: false, bits: 0)",
       "Failed to send Twitch chat event: channel closed"},
      {"trigger_twitch_gift_sub_graph", gift_args("1000", nullptr), gift_event("1000", nullptr),
       "[TwitchGraph] Triggering gift sub nodes: Gen gifted 4294967295 subs",
       "Failed to send Twitch gift sub event: channel closed"},
      {"test_twitch_chat_trigger", {{"nodeId", "no-such-node"}},
       variant_json(kChat, {{"message_id", "test-message-123"}, {"user_name", "TestUser"}, {"user_login", "testuser"},
                            {"user_id", "12345"}, {"message", "!hello This is a test message"},
                            {"message_type", "text"}, {"is_broadcaster", false}, {"is_moderator", false},
                            {"is_subscriber", false}, {"is_vip", false}, {"is_artist", false}, {"is_command", true},
                            {"bits", 0}, {"is_reply", false}}),
       "[TwitchGraph] Test triggering chat node no-such-node with message: TestUser: !hello This is a test message",
       "Failed to send Twitch chat event: channel closed"},
      {"test_twitch_follower_event", {{"userName", "F"}}, variant_json(6, {{"user_name", "F"}}), std::nullopt,
       "Failed to send Twitch follower event: channel closed"},
      {"test_twitch_cheer_event", {{"userName", "C"}, {"bits", 4294967295u}, {"message", "m"}, {"isAnonymous", false}},
       variant_json(kCheer, {{"user_name", "C"}, {"bits", 4294967295u}, {"message", "m"}, {"is_anonymous", false}}),
       std::nullopt, "Failed to send Twitch cheer event: channel closed"},
      {"test_twitch_gift_sub_event", gift_args("2000", 0), gift_event("2000", 0),
       "[TwitchGraph] Test gift sub event: Gen gifted 4294967295 Tier 2 subs (anonymous: true)",
       "Failed to send Twitch gift sub event: channel closed"},
      {"test_twitch_gift_sub_event", gift_args("3000", nullptr), gift_event("3000", nullptr),
       "[TwitchGraph] Test gift sub event: Gen gifted 4294967295 Tier 3 subs (anonymous: true)",
       "Failed to send Twitch gift sub event: channel closed"},
      {"test_twitch_gift_sub_event", gift_args("Tier 2", nullptr), gift_event("Tier 2", nullptr),
       "[TwitchGraph] Test gift sub event: Gen gifted 4294967295 Tier 1 subs (anonymous: true)",
       "Failed to send Twitch gift sub event: channel closed"},
      {"test_twitch_subscribe_event", {{"userName", ""}, {"tier", ""}, {"isGift", false}},
       variant_json(7, {{"user_name", ""}, {"tier", ""}, {"is_gift", false}}), std::nullopt,
       "Failed to send Twitch subscribe event: channel closed"},
      {"test_twitch_ban_event", ban_args(), ban_event(nullptr, false, nullptr, false),
       "[TwitchGraph] Test ban event: timed out Troll\\n1 by Mod (permanent: false, reason: None)", ban_closed},
      {"test_twitch_ban_event", ban_args({{"isPermanent", true}, {"reason", "spam \"x\""}, {"endsAt", "later"}}),
       ban_event("spam \"x\"", true, "later", false),
       R"([TwitchGraph] Test ban event: banned Troll\n1 by Mod (permanent: true, reason: Some("spam \"x\"")))",
       ban_closed},
      {"test_twitch_raid_event", {{"raiderName", "R"}, {"viewers", 4294967295u}},
       variant_json(kRaid, {{"raider_name", "R"}, {"viewers", 4294967295u}}), std::nullopt,
       "Failed to send Twitch raid event: channel closed"},
  };
}

// Expected [TwitchGraph] lines in case order, skipping rows whose command prints nothing. The
// tests compare whole lists, so an extra, missing or reordered line fails.
std::vector<std::string> printed_lines(const std::vector<Case>& all) {
  std::vector<std::string> out;
  for (const auto& c : all)
    if (c.line) out.push_back(*c.line);
  return out;
}

// Every case runs against one installed processor and each call must return null. The queued
// events and printed lines are then compared in invocation order, and nothing may reach the page.
TEST_F(TwitchCommandsTest, EachCommandQueuesItsEventAndPrintsItsLine) {
  install_processor();
  auto all = cases();
  std::vector<Json> expected;
  for (const auto& c : all) {
    // The streamed message names the failing row, since all rows share one loop.
    EXPECT_EQ(read(app.invoke(c.command, c.args)), Json(nullptr)) << c.command << " " << c.args.dump();
    expected.push_back(c.expected);
  }
  // Reads as many events as cases ran and compares the whole list, so a lost or reordered event
  // fails.
  EXPECT_EQ(next_events(expected.size()), expected);
  EXPECT_EQ(lines_tagged("[TwitchGraph]"), printed_lines(all));
  EXPECT_TRUE(app.emitted().empty());
}

// Arguments that are of the wrong type, out of range or missing fail the call itself. The error
// names the command and the key in backticks, and the failure comes before anything is printed,
// sent or emitted.
TEST_F(TwitchCommandsTest, RefusedArgumentsNameTheCommandAndKeyAndSendNothing) {
  install_processor();
  // key is the argument name the error text must contain.
  struct Refused {
    const char* command;
    Json args;
    const char* key;
  };
  // Trigger cheer bits stop at 2147483647, so 2147483648 fails, while the test cheer command takes
  // 4294967295 but not -1. 1.5 and "100" are not integers, and 1 is not a bool for isGift. An
  // absent isReply or bannedAt fails, even though reason and endsAt may be left out.
  const std::vector<Refused> refused = {
      {"trigger_twitch_cheer_graph", {{"userName", "C"}, {"bits", 2147483648}, {"message", ""}, {"isAnonymous", true}},
       "bits"},
      {"trigger_twitch_cheer_graph", {{"userName", "C"}, {"bits", 1.5}}, "bits"},
      {"trigger_twitch_cheer_graph", {{"userName", "C"}, {"bits", "100"}}, "bits"},
      {"trigger_twitch_raid_graph", {{"raiderName", 5}, {"viewers", 1}}, "raiderName"},
      {"trigger_twitch_ban_graph", ban_args({{"reason", 5}}), "reason"},
      {"trigger_twitch_ban_graph", ban_args({{"isUnban", "yes"}}), "isUnban"},
      {"test_twitch_ban_event", [] { auto a = ban_args(); a.erase("bannedAt"); return a; }(), "bannedAt"},
      {"trigger_twitch_stream_status_graph",
       {{"type", "live"}, {"broadcasterUserName", "B"}, {"broadcasterUserId", "1"}, {"broadcasterUserLogin", "b"},
        {"viewerCount", 1.5}},
       "viewerCount"},
      {"trigger_twitch_subscribe_graph", {{"userName", "S"}, {"tier", "1000"}, {"isGift", 1}}, "isGift"},
      {"trigger_twitch_chat_graph", [] { auto a = chat_args(1); a.erase("isReply"); return a; }(), "isReply"},
      {"trigger_twitch_gift_sub_graph", gift_args("1000", -1), "cumulativeTotal"},
      {"test_twitch_gift_sub_event", {{"gifterName", "G"}, {"gifterLogin", "g"}, {"giftCount", -1}}, "giftCount"},
      {"test_twitch_cheer_event", {{"userName", "C"}, {"bits", -1}, {"message", ""}, {"isAnonymous", true}}, "bits"},
      {"test_twitch_raid_event", {{"raiderName", "R"}, {"viewers", 2.5}}, "viewers"},
      {"test_twitch_chat_trigger", Json::object(), "nodeId"},
      {"test_twitch_stream_status_event", {{"type", "online"}, {"broadcasterUserName", "B"}, {"title", 1}}, "title"},
  };
  for (const auto& c : refused) {
    auto r = app.invoke(c.command, c.args);
    // ASSERT stops at the first call that unexpectedly succeeds, so r.error() below is read only
    // on a failure.
    ASSERT_FALSE(r) << c.command << " " << c.args.dump();
    EXPECT_THAT(r.error(), HasSubstr(c.command));
    EXPECT_THAT(r.error(), HasSubstr(fmt::format("`{}`", c.key))) << r.error();
  }
  // An empty log shows the refusals happen before any command prints its line.
  EXPECT_TRUE(logs.out().empty());
  EXPECT_TRUE(app.emitted().empty());
  // The first event the processor gets is the one sent after the refused calls.
  ASSERT_EQ(read(app.invoke("test_twitch_follower_event", {{"userName", "F"}})), Json(nullptr));
  EXPECT_EQ(next_events(1), std::vector{variant_json(6, {{"user_name", "F"}})});
}

// Both ways of failing to reach the processor are checked for every case: first with none
// installed, then with its lock poisoned. Neither prints a line.
TEST_F(TwitchCommandsTest, WithoutAUsableProcessorNothingIsPrintedOrSent) {
  for (const auto& c : cases())
    EXPECT_EQ(read(app.invoke(c.command, c.args)), Json("error: Graph processor not initialized")) << c.command;

  install_processor();
  // Poisoning after install makes the lock the failing step rather than the missing processor.
  slot->poison_for_test();
  for (const auto& c : cases())
    EXPECT_EQ(read(app.invoke(c.command, c.args)),
              Json("error: Failed to lock processor: poisoned lock: another task failed inside"))
        << c.command;
  // Empty output shows these checks come before the line is printed, unlike the closed channel in
  // the next test.
  EXPECT_TRUE(logs.out().empty());
}

// With the receiver gone, each command still prints its line and only then fails with the sender's
// text, so the printed list matches the first test's.
TEST_F(TwitchCommandsTest, ClosedChannelFailsWithTheSendersTextAfterTheLine) {
  install_processor();
  receiver.reset();  // the event loop has ended
  auto all = cases();
  for (const auto& c : all)
    EXPECT_EQ(read(app.invoke(c.command, c.args)), Json("error: " + c.closed_error)) << c.command;
  EXPECT_EQ(lines_tagged("[TwitchGraph]"), printed_lines(all));
}

// The stream status test command goes to the page, not the processor, so no processor is
// installed. Type "online" gives twitch_stream_online with type live and the given fields. Any
// other type, "Online" included, gives twitch_stream_offline without title, category, viewer count
// or start time. The id is 12345 in each row, and the login is the name in lower case, non-ASCII
// letters included.
TEST_F(TwitchCommandsTest, StreamStatusTestEmitsToThePageWithoutAProcessor) {
  struct Emit {
    Json args;
    std::string event;
    Json payload;
  };
  const std::vector<Emit> emits = {
      {{{"type", "online"}, {"broadcasterUserName", "TestUser"}}, "twitch_stream_online",
       {{"broadcaster_user_name", "TestUser"}, {"broadcaster_user_id", "12345"},
        {"broadcaster_user_login", "testuser"}, {"type", "live"}, {"title", nullptr}, {"category_name", nullptr},
        {"viewer_count", nullptr}, {"started_at", nullptr}}},
      {{{"type", "online"}, {"broadcasterUserName", "ÄÖÜ ΣΑ"}, {"title", "T"}, {"categoryName", "C"},
        {"viewerCount", -7}, {"startedAt", "s"}},
       "twitch_stream_online",
       {{"broadcaster_user_name", "ÄÖÜ ΣΑ"}, {"broadcaster_user_id", "12345"}, {"broadcaster_user_login", "äöü σα"},
        {"type", "live"}, {"title", "T"}, {"category_name", "C"}, {"viewer_count", -7}, {"started_at", "s"}}},
      {{{"type", "Online"}, {"broadcasterUserName", "B"}, {"title", "ignored"}}, "twitch_stream_offline",
       {{"broadcaster_user_name", "B"}, {"broadcaster_user_id", "12345"}, {"broadcaster_user_login", "b"},
        {"type", "offline"}}},
  };
  // Each call returns null once its page event is emitted.
  for (const auto& e : emits) EXPECT_EQ(read(app.invoke("test_twitch_stream_status_event", e.args)), Json(nullptr));
  auto got = app.emitted();
  // The sizes must match before indexing, or got[i] could run past the end.
  ASSERT_EQ(got.size(), emits.size());
  for (std::size_t i = 0; i < emits.size(); ++i) {
    EXPECT_EQ(got[i].event, emits[i].event);
    EXPECT_EQ(got[i].payload, emits[i].payload);
  }
  // The printed line keeps the type as given, for example "Online", even when the payload says
  // offline.
  EXPECT_EQ(lines_tagged("[TwitchTest]"),
            (std::vector<std::string>{"[TwitchTest] Triggering test stream status event: TestUser - online",
                                      "[TwitchTest] Triggering test stream status event: ÄÖÜ ΣΑ - online",
                                      "[TwitchTest] Triggering test stream status event: B - Online"}));

  // Once emitting fails, the emitter's own text comes back after "error: ".
  app.fail_all_emits("page gone");
  EXPECT_EQ(read(app.invoke("test_twitch_stream_status_event", emits[0].args)), Json("error: page gone"));
}

}  // namespace
}  // namespace kelvane::twitch::test

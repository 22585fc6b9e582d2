/*
 * Checks how EventSub notification events are read into their typed records. event_of takes a
 * notification frame through the same steps as a session: the envelope, then the payload, then the
 * reader that read_notification_event picks by subscription type. The other tests feed records
 * straight to rec::read or fixtures::read_error to pin each refusal text. Further tests check that
 * read_notification_event's errors name the failing field without quoting payload values, and that
 * chat parts are written back for the page in the shape they were read.
 */
#include <gtest/gtest.h>

#include <functional>

#include "twitch/eventsub/messages.h"
#include "twitch/eventsub/notification_event.h"
#include "twitch/eventsub_fixtures.h"

namespace kelvane::twitch {
namespace {

// The event as the session gets it: frame text, envelope, payload, then the record its type names.
Result<TwitchEvent> event_of(const std::string& type, const std::string& version, const std::string& event) {
  auto m = read_eventsub_message(fixtures::notification(type, version, event));
  // Each step's failure is prefixed with its stage, so a failing case shows where reading stopped.
  if (!m) return fail("envelope: " + m.error());
  auto p = rec::read<EventSubNotificationPayload>(m->payload);
  if (!p) return fail("payload: " + p.error());
  // Empty when no reader is known for the subscription type; otherwise it holds the record's own
  // result, which is returned as is so a reader's refusal reaches the caller.
  auto e = read_notification_event(p->subscription.type, p->event);
  if (!e) return fail("no reader");
  return *e;
}

TEST(EventSubEvents, EveryNotificationTypeReadsAsItsRecord) {
  // Each case gives a type, its version, the event JSON and a check that takes out the record its
  // type names; std::get throws if the event read as another record, which fails the case.
  struct Case {
    const char* type;
    const char* version;
    std::string event;
    std::function<void(const TwitchEvent&)> check;
  } cases[] = {
      {"channel.follow", "2", fixtures::kFollow,
       [](const TwitchEvent& e) { EXPECT_EQ(std::get<TwitchFollowEvent>(e).user_name, "Cool_User"); }},
      {"channel.subscribe", "1",
       R"({"user_id":"1234","user_login":"cool_user","user_name":"Cool_User","broadcaster_user_id":"1337",
           "broadcaster_user_login":"cooler_user","broadcaster_user_name":"Cooler_User","tier":"1000","is_gift":false})",
       [](const TwitchEvent& e) {
         auto& s = std::get<TwitchSubscribeEvent>(e);
         EXPECT_EQ(s.tier, "1000");
         EXPECT_FALSE(s.is_gift);
       }},
      {"channel.subscription.gift", "1",
       R"({"user_id":"1234","user_login":"cool_user","user_name":"Cool_User","broadcaster_user_id":"1337",
           "broadcaster_user_login":"cooler_user","broadcaster_user_name":"Cooler_User","total":2,"tier":"1000",
           "cumulative_total":284,"is_anonymous":false})",
       [](const TwitchEvent& e) {
         auto& g = std::get<TwitchGiftSubEvent>(e);
         EXPECT_EQ(g.user_name, "Cool_User");
         EXPECT_EQ(g.total, 2u);
         EXPECT_EQ(g.cumulative_total, 284u);
       }},
      {"channel.cheer", "1",
       R"({"is_anonymous":false,"user_id":"1234","user_login":"cool_user","user_name":"Cool_User",
           "broadcaster_user_id":"1337","broadcaster_user_login":"cooler_user","broadcaster_user_name":"Cooler_User",
           "message":"pogchamp","bits":1000})",
       [](const TwitchEvent& e) { EXPECT_EQ(std::get<TwitchCheerEvent>(e).bits, 1000u); }},
      {"channel.raid", "1",
       R"({"from_broadcaster_user_id":"1234","from_broadcaster_user_login":"cool_user",
           "from_broadcaster_user_name":"Cool_User","to_broadcaster_user_id":"1337",
           "to_broadcaster_user_login":"cooler_user","to_broadcaster_user_name":"Cooler_User","viewers":9001})",
       [](const TwitchEvent& e) { EXPECT_EQ(std::get<TwitchRaidEvent>(e).viewers, 9001u); }},
      {"channel.chat.message", "1", fixtures::kChat,
       [](const TwitchEvent& e) {
         auto& c = std::get<TwitchChatMessageEvent>(e);
         // Three fragments: the emote at index 1 keeps both formats in order and the mention at
         // index 2 keeps its login; no reply or cheer was given, so both read as empty.
         ASSERT_EQ(c.message.fragments.size(), 3u);
         EXPECT_EQ(c.message.fragments[1].emote->format, (std::vector<std::string>{"static", "animated"}));
         EXPECT_EQ(c.message.fragments[2].mention->user_login, "streamer");
         EXPECT_EQ(c.badges[1].info, "16");
         EXPECT_FALSE(c.reply);
         EXPECT_FALSE(c.cheer);
       }},
      {"channel.ban", "1",
       R"({"user_id":"1234","user_login":"cool_user","user_name":"Cool_User","broadcaster_user_id":"1337",
           "broadcaster_user_login":"cooler_user","broadcaster_user_name":"Cooler_User","moderator_user_id":"1339",
           "moderator_user_login":"mod_user","moderator_user_name":"Mod_User","reason":"Offensive language",
           "banned_at":"2020-07-15T18:15:11.17106713Z","ends_at":"2020-07-15T18:16:11.17106713Z","is_permanent":false})",
       [](const TwitchEvent& e) {
         auto& b = std::get<TwitchBanEvent>(e);
         EXPECT_EQ(b.reason, "Offensive language");
         EXPECT_EQ(b.ends_at, "2020-07-15T18:16:11.17106713Z");
       }},
      {"channel.unban", "1",
       R"({"user_id":"1234","user_login":"cool_user","user_name":"Cool_User","broadcaster_user_id":"1337",
           "broadcaster_user_login":"cooler_user","broadcaster_user_name":"Cooler_User","moderator_user_id":"1339",
           "moderator_user_login":"mod_user","moderator_user_name":"Mod_User"})",
       [](const TwitchEvent& e) { EXPECT_EQ(std::get<TwitchUnbanEvent>(e).moderator_user_name, "Mod_User"); }},
      {"stream.online", "1",
       R"({"id":"9001","broadcaster_user_id":"1337","broadcaster_user_login":"cool_user",
           "broadcaster_user_name":"Cool_User","type":"live","started_at":"2020-10-11T10:11:12.123Z"})",
       [](const TwitchEvent& e) { EXPECT_EQ(std::get<TwitchStreamOnlineEvent>(e).started_at, "2020-10-11T10:11:12.123Z"); }},
      {"stream.offline", "1",
       R"({"broadcaster_user_id":"1337","broadcaster_user_login":"cool_user","broadcaster_user_name":"Cool_User"})",
       [](const TwitchEvent& e) { EXPECT_EQ(std::get<TwitchStreamOfflineEvent>(e).broadcaster_user_login, "cool_user"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto e = event_of(c.type, c.version, c.event);
    ASSERT_TRUE(e) << e.error();
    c.check(*e);
  }
  // Type names match exactly: a changed letter case finds no reader, so the optional is empty.
  EXPECT_FALSE(read_notification_event("channel.Follow", Json::parse(fixtures::kFollow)));
}

TEST(EventSubEvents, AnAnonymousGiftReadsWithoutAGiver) {
  // An anonymous gift carries null giver fields and a null cumulative_total; these read as empty
  // optionals while total and tier are still read.
  const char* anonymous = R"({"user_id":null,"user_login":null,"user_name":null,"broadcaster_user_id":"1337",
      "broadcaster_user_login":"cooler_user","broadcaster_user_name":"Cooler_User","total":5,"tier":"2000",
      "cumulative_total":null,"is_anonymous":true})";
  // Read through the full frame path, so the nulls also pass the envelope and payload steps.
  auto e = event_of("channel.subscription.gift", "1", anonymous);
  ASSERT_TRUE(e) << e.error();
  const auto& g = std::get<TwitchGiftSubEvent>(*e);
  EXPECT_TRUE(g.is_anonymous);
  EXPECT_FALSE(g.user_id || g.user_login || g.user_name);
  EXPECT_FALSE(g.cumulative_total);
  EXPECT_EQ(g.total, 5u);
}

TEST(EventSubEvents, RefusalTextsOfTheRecords) {
  auto follow = Json::parse(fixtures::kFollow);
  // The follow fixture with the named keys erased, as JSON text.
  auto without = [&](std::initializer_list<const char*> keys) {
    Json j = follow;
    for (const char* k : keys) j.erase(k);
    return j.dump();
  };
  // The chat fixture with one top-level key replaced by the parsed value.
  auto chat = [](const char* key, const char* value) {
    Json j = Json::parse(fixtures::kChat);
    j[key] = Json::parse(value);
    return j.dump();
  };
  // Ends at "total": so each case appends its own value and the closing brace.
  const char* gift = R"({"user_id":"1","user_login":"a","user_name":"A","broadcaster_user_id":"2",
      "broadcaster_user_login":"b","broadcaster_user_name":"B","tier":"1000","is_anonymous":false,"total":)";
  // Refusal texts of rec::read for each record. With followed_at and user_id both gone, only
  // user_id is named. A record also reads from an array by position, and too few and too many
  // elements give different texts: a follow wants 7, so both 6 and 8 fail. 4294967296, one past
  // the largest u32, is refused, and so is 5.0 though its value is whole, while 4294967295 is
  // expected to give "read" in place of an error.
  struct Case {
    // Keys match by exact case, so a raid with Viewers is missing viewers. A wrong type is named
    // by what was found and what was wanted, such as integer 1 against a boolean for is_gift, and
    // nested records are named by their struct names.
    std::string error;
    // Errors inside a chat event name only the innermost record or type, with no field path: an
    // emote of 5 expects struct TwitchChatEmote and a null badge info expects a string. An empty
    // array for TwitchChatCheer is told it needs 1 element, in the singular.
    const char* expected;
  } cases[] = {
      {fixtures::read_error<TwitchFollowEvent>(without({"followed_at"})), "missing field `followed_at`"},
      {fixtures::read_error<TwitchFollowEvent>(without({"user_id", "followed_at"})), "missing field `user_id`"},
      {fixtures::read_error<TwitchFollowEvent>(R"(["1","2","3","4","5","6"])"),
       "invalid length 6, expected struct TwitchFollowEvent with 7 elements"},
      {fixtures::read_error<TwitchFollowEvent>(R"(["1","2","3","4","5","6","7","8"])"), "invalid length 8, expected fewer elements in array"},
      {fixtures::read_error<TwitchGiftSubEvent>(std::string(gift) + "4294967296}"), "invalid value: integer `4294967296`, expected u32"},
      {fixtures::read_error<TwitchGiftSubEvent>(std::string(gift) + "5.0}"), "invalid type: floating point `5.0`, expected u32"},
      {fixtures::read_error<TwitchGiftSubEvent>(std::string(gift) + "4294967295}"), "read"},
      {fixtures::read_error<TwitchGiftSubEvent>("null"), "invalid type: null, expected struct TwitchGiftSubEvent"},
      {fixtures::read_error<TwitchGiftSubEvent>(R"([null,null,null,"b","b","b",1,"1000",null])"),
       "invalid length 9, expected struct TwitchGiftSubEvent with 10 elements"},
      {fixtures::read_error<TwitchSubscribeEvent>(R"({"is_gift":1})"), "invalid type: integer `1`, expected a boolean"},
      {fixtures::read_error<TwitchSubscribeEvent>(R"({"tier":1000})"), "invalid type: integer `1000`, expected a string"},
      {fixtures::read_error<TwitchCheerEvent>(R"({"bits":1,"broadcaster_user_id":"1","broadcaster_user_login":"b",
          "broadcaster_user_name":"B","message":""})"), "missing field `is_anonymous`"},
      {fixtures::read_error<TwitchCheerEvent>(R"([true,null,null,null,"1","b","B","",-1])"), "invalid value: integer `-1`, expected u32"},
      {fixtures::read_error<TwitchRaidEvent>(R"({"from_broadcaster_user_id":"1","from_broadcaster_user_login":"a",
          "from_broadcaster_user_name":"A","to_broadcaster_user_id":"2","to_broadcaster_user_login":"b",
          "to_broadcaster_user_name":"B","Viewers":3})"), "missing field `viewers`"},
      {fixtures::read_error<TwitchStreamOfflineEvent>(R"(["1","a"])"), "invalid length 2, expected struct TwitchStreamOfflineEvent with 3 elements"},
      {fixtures::read_error<TwitchStreamOfflineEvent>(R"("1")"), R"(invalid type: string "1", expected struct TwitchStreamOfflineEvent)"},
      {fixtures::read_error<TwitchBanEvent>(R"({"user_id":"1"})"), "missing field `user_login`"},
      {fixtures::read_error<TwitchBanEvent>(R"({"is_permanent":"yes"})"), R"(invalid type: string "yes", expected a boolean)"},
      {fixtures::read_error<TwitchUnbanEvent>(R"(["1","2","3","4","5","6","7","8"])"), "invalid length 8, expected struct TwitchUnbanEvent with 9 elements"},
      {fixtures::read_error<TwitchChatMessageEvent>(chat("badges", "null")), "invalid type: null, expected a sequence"},
      {fixtures::read_error<TwitchChatMessageEvent>(chat("message", "null")), "invalid type: null, expected struct TwitchChatMessage"},
      {fixtures::read_error<TwitchChatMessageEvent>(chat("color", "5")), "invalid type: integer `5`, expected a string"},
      {fixtures::read_error<TwitchChatMessageEvent>(chat("reply", "5")), "invalid type: integer `5`, expected struct TwitchChatReply"},
      {fixtures::read_error<TwitchChatMessageEvent>(chat("reply", R"({"parent_message_id":"p"})")), "missing field `parent_message_body`"},
      {fixtures::read_error<TwitchChatMessageEvent>(chat("message", R"({"text":"x","fragments":[{"type":"emote","text":"K","emote":5}]})")),
       "invalid type: integer `5`, expected struct TwitchChatEmote"},
      {fixtures::read_error<TwitchChatMessageEvent>(chat("badges", R"([{"set_id":"vip","id":"1","info":null}])")),
       "invalid type: null, expected a string"},
      {fixtures::read_error<TwitchChatFragment>(R"(["text","x",null,null])"), "invalid length 4, expected struct TwitchChatFragment with 5 elements"},
      {fixtures::read_error<TwitchChatFragment>(R"({"cheermote":{"prefix":"c","bits":100.0,"tier":1}})"),
       "invalid type: floating point `100.0`, expected u32"},
      {fixtures::read_error<TwitchChatCheer>("[]"), "invalid length 0, expected struct TwitchChatCheer with 1 element"},
      {fixtures::read_error<TwitchChatEmote>(R"({"id":"1","emote_set_id":"0","owner_id":"0","format":[1]})"),
       "invalid type: integer `1`, expected a string"},
      {fixtures::read_error<TwitchChatMessage>(R"({"text":"x"})"), "missing field `fragments`"},
  };
  // Texts are compared whole, so any change in wording fails here.
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);
}

// read_notification_event prefixes its errors with the path of the failing field, with dots for
// members and brackets for indexes. It names a found string only as a string, so the secret words
// in a cheer's bits or a stream.offline event never appear, unlike rec::read's own texts above,
// which quote values.
TEST(EventSubEvents, AFailedEventNamesTheFieldWithoutThePayloadText) {
  auto chat = Json::parse(fixtures::kChat);
  chat["message"]["fragments"][1]["emote"] = 5;
  auto bad_cheer = Json::parse(R"({"is_anonymous":false,"broadcaster_user_id":"1","broadcaster_user_login":"b",
      "broadcaster_user_name":"B","message":"secret words","bits":"secret words"})");
  auto no_fragments = Json::parse(fixtures::kChat);
  no_fragments["message"].erase("fragments");
  struct Case {
    const char* type;
    Json event;
    const char* expected;
  } cases[] = {
      {"channel.chat.message", chat, "field `message.fragments[1].emote`: invalid type: integer `5`, expected struct TwitchChatEmote"},
      {"channel.cheer", bad_cheer, "field `bits`: invalid type: string, expected u32"},
      {"channel.chat.message", no_fragments, "missing field `message.fragments`"},
      {"stream.offline", Json::parse(R"("secret words")"), "invalid type: string, expected struct TwitchStreamOfflineEvent"},
      {"channel.follow", Json(nullptr), "invalid type: null, expected struct TwitchFollowEvent"},
  };
  for (const auto& c : cases) {
    auto e = read_notification_event(c.type, c.event);
    // The reader for the type was found, and it refused the event.
    ASSERT_TRUE(e && !*e) << c.type;
    EXPECT_EQ(e->error(), c.expected);
  }
}

// to_page_json writes records back as page JSON: fragments and badges come out equal to the
// fixture's own. Fragment 0's dump shows every part written, with the absent ones as null and the
// keys in sorted order.
TEST(EventSubChatParts, WrittenBackForThePageAsTheyWereRead) {
  auto event = rec::read<TwitchChatMessageEvent>(Json::parse(fixtures::kChat));
  ASSERT_TRUE(event) << event.error();
  auto source = Json::parse(fixtures::kChat);
  EXPECT_EQ(to_page_json(event->message.fragments), source["message"]["fragments"]);
  EXPECT_EQ(to_page_json(event->badges), source["badges"]);
  EXPECT_EQ(to_page_json(event->message.fragments[0]).dump(),
            R"({"cheermote":null,"emote":null,"mention":null,"text":"Hi chat ","type":"text"})");

  // A fragment read from its array form; the cheermote's extra "new" key is dropped when read, so
  // it is absent when written back.
  auto part = rec::read<TwitchChatFragment>(
      Json::parse(R"(["cheer","Cheer100",{"prefix":"Cheer","bits":100,"tier":1,"new":1},null,null])"));
  ASSERT_TRUE(part) << part.error();
  EXPECT_EQ(to_page_json(*part), Json::parse(R"({"type":"cheer","text":"Cheer100","emote":null,"mention":null,
      "cheermote":{"prefix":"Cheer","bits":100,"tier":1}})"));

  const char* reply_json = R"({"parent_message_id":"1","parent_message_body":"b","parent_user_id":"2",
      "parent_user_name":"N","parent_user_login":"n","thread_message_id":"3","thread_user_id":"4",
      "thread_user_name":"T","thread_user_login":"t"})";
  auto reply = rec::read<TwitchChatReply>(Json::parse(reply_json));
  ASSERT_TRUE(reply) << reply.error();
  // A full reply writes back exactly as it was read.
  EXPECT_EQ(to_page_json(*reply), Json::parse(reply_json));
  // A default reply still writes all nine keys, and the first of them in the object's order is
  // parent_message_body.
  auto empty = to_page_json(TwitchChatReply{});
  EXPECT_EQ(empty.size(), 9u);
  EXPECT_EQ(empty.begin().key(), "parent_message_body");
}

}  // namespace
}  // namespace kelvane::twitch

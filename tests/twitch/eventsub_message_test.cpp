/*
 * Checks the frame reader read_eventsub_message against whole frames, envelope variants, refusals
 * with their text positions, and nesting depth. It then checks the typed payload reads, and
 * finally the written form of subscription requests. Frames that read are written back with
 * rec::write and read again, so reading and writing are tested as a pair. Refusal tests compare
 * exact error strings, so any change to the reader's wording or position counting shows up here.
 */
#include <gtest/gtest.h>

#include "twitch/eventsub_fixtures.h"
#include "twitch/eventsub/messages.h"

namespace kelvane::twitch {
namespace {

// Compares messages by their written form passed through to_read_form rather than field by field,
// so two messages that write alike count as equal.
Json written(const EventSubMessage& m) { return to_read_form(rec::write(m)); }

TEST(EventSubMessageText, EveryMessageKindReadsAndReadsBackFromItsWrittenForm) {
  // has_subscription says whether the frame's metadata names a subscription; of the four kinds,
  // only revocation does.
  struct Case {
    const std::string& text;
    const char* type;
    bool has_subscription;
  } cases[] = {{fixtures::kWelcome, "session_welcome", false},
               {fixtures::kKeepalive, "session_keepalive", false},
               {fixtures::kReconnect, "session_reconnect", false},
               {fixtures::kRevocation, "revocation", true}};
  for (const auto& c : cases) {
    auto m = read_eventsub_message(c.text);
    ASSERT_TRUE(m) << c.type << ": " << m.error();
    EXPECT_EQ(m->metadata.message_type, c.type);
    EXPECT_EQ(m->metadata.subscription_type.has_value(), c.has_subscription) << c.type;
    // Reads the message's own written text again; the second read must write exactly as the first
    // did, showing that rec::write yields text the reader accepts.
    auto again = read_eventsub_message(rec::write(*m).dump());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(written(*again), written(*m)) << c.type;
    // The payload is kept as untouched JSON, so its written form must equal the fixture's payload
    // object member for member.
    EXPECT_EQ(written(*m)["payload"], Json::parse(c.text)["payload"]) << c.type;
  }
}

TEST(EventSubMessageText, WelcomeAndNotificationPayloadsRead) {
  auto welcome = read_eventsub_message(fixtures::kWelcome);
  ASSERT_TRUE(welcome);
  // The envelope leaves the payload as JSON; its shape is read as a second step, with the type
  // that message_type implies.
  auto w = rec::read<EventSubWelcomePayload>(welcome->payload);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->session.id, "AQoQILE98gtqShGmLD7AM6yJThAB");
  EXPECT_EQ(w->session.keepalive_timeout_seconds, 10u);
  EXPECT_FALSE(w->session.reconnect_url);

  auto note = read_eventsub_message(fixtures::notification("channel.follow", "2", fixtures::kFollow));
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(note->metadata.subscription_version, "2");
  auto n = rec::read<EventSubNotificationPayload>(note->payload);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(n->subscription.type, "channel.follow");
  EXPECT_EQ(n->subscription.transport.session_id, "AQoQexAWVYKSTIu4ec_2VAxyuhAB");
  // condition and event stay as JSON values, so they are compared against freshly parsed text
  // rather than typed fields.
  EXPECT_EQ(n->subscription.condition, Json::parse(R"({"broadcaster_user_id":"1337"})"));
  EXPECT_EQ(n->event, Json::parse(fixtures::kFollow));
}

TEST(EventSubMessageText, EnvelopeShapesThatRead) {
  const char* meta = R"({"message_id":"m","message_type":"session_keepalive","message_timestamp":"t"})";
  // Each case is formatted from meta; the doubled braces are fmt's escapes for literal braces. The
  // cases show that member order does not matter and that unknown members of any depth are
  // skipped. They also show the envelope given as a two-element array of metadata then payload,
  // and metadata given as a five-element array whose two trailing nulls leave the optional
  // subscription fields empty.
  std::string cases[] = {
      fmt::format(R"({{"payload":{{"a":1}},"metadata":{}}})", meta),
      fmt::format(R"({{"extra":[{{"deep":[[{{"x":null}}]]}}],"metadata":{},"payload":{{"a":1}}}})", meta),
      fmt::format(R"([{},{{"a":1}}])", meta),
      R"({"metadata":["m","session_keepalive","t",null,null],"payload":{"a":0,"a":1}})",
  };
  for (const auto& text : cases) {
    auto m = read_eventsub_message(text);
    ASSERT_TRUE(m) << text << ": " << m.error();
    EXPECT_EQ(m->metadata.message_id, "m");
    EXPECT_FALSE(m->metadata.subscription_type);
    EXPECT_EQ(m->payload, Json::parse(R"({"a":1})")) << text;  // a repeated payload key keeps the later value
  }
  // A null payload is accepted and kept as null rather than refused as missing.
  auto null_payload = read_eventsub_message(fmt::format(R"({{"metadata":{},"payload":null}})", meta));
  ASSERT_TRUE(null_payload) << null_payload.error();
  EXPECT_TRUE(null_payload->payload.is_null());
}

TEST(EventSubMessageText, RefusalsNameTheReasonAndThePosition) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"metadata":{"message_id":"m","message_type":"x","message_timestamp":"t"}})",
       "missing field `payload` at line 1 column 74"},
      {R"({"metadata":{"message_type":"x","message_timestamp":"t"}})", "missing field `message_id` at line 1 column 56"},
      {R"({"metadata":{"message_type":"x","message_type":"x"},"payload":1})",
       "duplicate field `message_type` at line 1 column 47"},
      {R"({"metadata":{"message_id":"m","message_type":"x","message_timestamp":"t",
"subscription_type":7},"payload":1})",
       "invalid type: integer `7`, expected a string at line 2 column 21"},
      // members are met in the order of the text, not sorted
      {R"({"metadata":{"message_type":1,"message_id":2},"payload":1})",
       "invalid type: integer `1`, expected a string at line 1 column 29"},
      {R"([{"message_id":"m","message_type":"x","message_timestamp":"t"}])",
       "invalid length 1, expected struct EventSubMessage with 2 elements at line 1 column 63"},
      {R"([{"message_id":"m","message_type":"x","message_timestamp":"t"},1,2])", "trailing characters at line 1 column 65"},
      {R"({"metadata":["m","x","t",null],"payload":1})",
       "invalid length 4, expected struct EventSubMetadata with 5 elements at line 1 column 30"},
      {R"("hello")", R"(invalid type: string "hello", expected struct EventSubMessage at line 1 column 7)"},
      {R"({"metadata":["m","x","t",null,null],"payload":1} {})", "trailing characters at line 1 column 50"},
  };
  // Positions are 1-based columns counted on the raw text. In the first case, column 74 is the
  // outer closing brace, where payload is found missing; in the second, column 56 is the
  // metadata's own closing brace. The duplicate is reported at column 47, the colon after the
  // second message_type key. The short metadata array is reported at column 30, its closing
  // bracket; the three-element envelope at column 65, the comma before its third element; and the
  // extra object at column 50, its opening brace.
  for (const auto& c : cases) {
    auto m = read_eventsub_message(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error(), c.error) << c.text;
  }
  // Malformed text of several kinds, including empty and unclosed input, only has to be refused
  // with a position, not with a set wording.
  for (const char* bad : {R"({"metadata":{"message_id":"m",}})", R"({"metadata":[], "payload":{"a":tru}})", "", "{"}) {
    auto m = read_eventsub_message(bad);
    ASSERT_FALSE(m) << bad;
    EXPECT_NE(m.error().find(" at line 1 column "), std::string::npos) << m.error();
  }
}

TEST(EventSubMessageText, DeepNestingIsRefusedAnywhereInTheFrame) {
  // Ten thousand levels, far past the 64-level limit, are placed in the payload, in an unknown
  // member, inside the metadata array and as unclosed braces. Each must be refused with the depth
  // error rather than read or refused for another reason.
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  std::string frames[] = {
      R"({"metadata":["m","x","t",null,null],"payload":)" + deep + "}",
      R"({"unknown":)" + deep + R"(,"metadata":["m","x","t",null,null],"payload":1})",
      R"({"metadata":["m","x","t",null,)" + deep + R"(],"payload":1})",
      R"({"metadata":["m","x","t",null,null],"payload":)" + std::string(10000, '{'),
  };
  for (const auto& f : frames) {
    auto m = read_eventsub_message(f);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().rfind("JSON nested deeper than 64 levels at line 1 column ", 0), 0u) << m.error();
  }
  // The outer object, the payload's own array and 62 more arrays make 64 levels, the deepest frame
  // that still reads.
  std::string ok = std::string(62, '[') + std::string(62, ']');
  EXPECT_TRUE(read_eventsub_message(R"({"metadata":["m","x","t",null,null],"payload":[)" + ok + "]}"));
}

TEST(EventSubPayloads, RefusalsCarryTheNestedTextUnchanged) {
  // session and sub hold only the required members. w and n are left open just before the member
  // under test, so each case supplies that member and closes the objects.
  const char* session = R"("id":"s","status":"connected","connected_at":"t")";
  const char* sub = R"("id":"i","status":"enabled","type":"channel.follow","version":"2","condition":{},"created_at":"t")";
  std::string w = fmt::format(R"({{"session":{{{},"keepalive_timeout_seconds":)", session);
  std::string n = fmt::format(R"({{"event":null,"subscription":{{{},"transport":)", sub);
  struct Case {
    std::string json;
    bool welcome;
    const char* error;
  } cases[] = {
      {w + "null}}", true, "invalid type: null, expected u32"},
      {w + "10.5}}", true, "invalid type: floating point `10.5`, expected u32"},
      {w + "-1}}", true, "invalid value: integer `-1`, expected u32"},
      {w + "4294967296}}", true, "invalid value: integer `4294967296`, expected u32"},
      {w + R"("30"}})", true, R"(invalid type: string "30", expected u32)"},
      {fmt::format(R"({{"session":{{{}}}}})", session), true, "missing field `keepalive_timeout_seconds`"},
      {"[]", true, "invalid length 0, expected struct EventSubWelcomePayload with 1 element"},
      {R"({"subscription":{}})", false, "missing field `id`"},
      {"{}", false, "missing field `subscription`"},
      {n + R"({"method":"websocket"},"cost":0}})", false, "read"},
      {n + R"({"method":"websocket","session_id":5},"cost":0}})", false, "invalid type: integer `5`, expected a string"},
      {n + R"("websocket","cost":0}})", false, R"(invalid type: string "websocket", expected struct EventSubTransport)"},
      {n + R"({"session_id":"s"},"cost":0}})", false, "missing field `method`"},
      {n + R"({"method":"websocket"}}})", false, "missing field `cost`"},
  };
  // These errors come from rec::read on an already parsed value, which has no text to point into,
  // so they carry no line and column. keepalive_timeout_seconds is a u32: 4294967296, one past its
  // largest value, is refused, as are negatives, fractions, strings and null.
  for (const auto& c : cases) {
    auto error = c.welcome ? fixtures::read_error<EventSubWelcomePayload>(c.json.c_str())
                           : fixtures::read_error<EventSubNotificationPayload>(c.json.c_str());
    EXPECT_EQ(error, c.error) << c.json;
  }
  // Repeats the case that reads, to check what it yields: the null event stays null, and the
  // omitted session_id leaves an empty optional.
  auto n_ok = rec::read<EventSubNotificationPayload>(Json::parse(n + R"({"method":"websocket"},"cost":0}})"));
  ASSERT_TRUE(n_ok);
  EXPECT_TRUE(n_ok->event.is_null());
  EXPECT_FALSE(n_ok->subscription.transport.session_id);
  // The welcome session also reads as a positional array; 4294967295, the largest u32, is kept
  // exactly.
  std::string array_session = R"({"session":["s","connected","t",4294967295,null]})";
  auto a = rec::read<EventSubWelcomePayload>(Json::parse(array_session));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->session.keepalive_timeout_seconds, 4294967295u);
}

TEST(EventSubSubscriptionRequests, WrittenCompactInDeclaredOrderWithSortedCondition) {
  // With user "U" and session "S", the list holds ten requests in a fixed order. Only the first,
  // channel.follow, uses version 2, and it names the user as both broadcaster and moderator.
  auto requests = session_subscription_requests("U", "S");
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_EQ(write_subscription_request(requests[0]),
            R"({"type":"channel.follow","version":"2","condition":{"broadcaster_user_id":"U","moderator_user_id":"U"},)"
            R"("transport":{"method":"websocket","session_id":"S"}})");
  const char* types[] = {"channel.follow", "channel.subscribe", "channel.subscription.gift", "channel.cheer",
                         "channel.raid", "channel.chat.message", "channel.ban", "channel.unban",
                         "stream.online", "stream.offline"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].type, types[i]);
    EXPECT_EQ(requests[i].version, i == 0 ? "2" : "1");
  }
  // The raid request, fifth in the list, keys its condition on to_broadcaster_user_id alone.
  EXPECT_EQ(requests[4].condition, (std::map<std::string, std::string>{{"to_broadcaster_user_id", "U"}}));
  auto chat = write_subscription_request(
      make_subscription_request("channel.chat.message", "1", {{"user_id", "u"}, {"broadcaster_user_id", "b"}}, "s"));
  // Conditions are held in a std::map and written in key order, so broadcaster_user_id precedes
  // user_id in the text even though it was given second.
  EXPECT_LT(chat.find("broadcaster_user_id"), chat.find("\"user_id\""));

  std::string odd = "a\"b\\c\n\x01é";
  auto text = write_subscription_request(make_subscription_request("t", "1", {{"k", odd}}, odd));
  EXPECT_NE(text.find(R"(a\"b\\c\n\u0001é)"), std::string::npos) << text;
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto back = Json::parse(text);
  EXPECT_EQ(back["condition"]["k"], odd);
  EXPECT_EQ(back["transport"]["session_id"], odd);
}

}  // namespace
}  // namespace kelvane::twitch

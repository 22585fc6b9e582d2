/*
 * Tests Bridge, which reads a page's JSON message, runs the named command from a CommandTable, and
 * writes one reply through the sink it was handed; it also sends events to every attached page.
 * The fixture registers echo, which returns its arguments, and get_platform, which answers
 * "linux", and send gathers every reply to one message. Most tests send a broken or unusual
 * message, check for a single reply or none, then check that a normal message is still answered,
 * so no bad message leaves the bridge stuck.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/acl.h"
#include "shell/state_registry.h"
#include "support/log_capture.h"

namespace kelvane {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // echo hands its arguments back, so a result shows exactly what the reader made of args.
    commands_.add_inline("echo", [](CommandContext ctx) -> CommandResult { return to_write_form(ctx.args); });
    commands_.add_inline("get_platform", [](CommandContext) -> CommandResult { return OJson("linux"); });
  }

  // Every reply the message got.
  std::vector<Json> send(const std::string& text) {
    std::vector<std::string> replies;
    // Collecting every call lets the tests assert exactly one reply, or none.
    bridge_.handle_message(text, [&](std::string r) { replies.push_back(std::move(r)); }, kMainWindowLabel);
    std::vector<Json> out;
    for (auto& r : replies) out.push_back(Json::parse(r));
    return out;
  }

  StateRegistry states_;
  CommandTable commands_;
  Bridge bridge_{states_, commands_};
};

// levels opening brackets and then as many closing ones, e.g. nested(2) is [[]].
std::string nested(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// A message the reader refuses is still answered, with the reader's error, when its id was readable.
TEST_F(BridgeTest, UnreadableMessagesWithAReadableIdAreAnsweredWithTheReadersError) {
  struct Case {
    const char* name;
    std::string text;
    Json id;
    const char* error_part;
  };
  // With nested(63) inside the top object and args, the text is 65 levels deep, one over the
  // limit; a reply still comes because the id was read before the depth error.
  std::vector<Case> cases = {
      {"lone surrogate", R"({"id":7,"cmd":"echo","args":{"text":"\ud800"}})", 7, "surrogate"},
      {"number beyond a double", R"({"id":8,"cmd":"echo","args":{"n":1e400}})", 8, "1e400"},
      {"nesting over 64", R"({"id":"nine","cmd":"echo","args":{"deep":)" + nested(63) + "}}", "nine",
       "JSON nested deeper than 64 levels"},
      {"cut short", R"({"id":10,"cmd":"echo","args":{)", 10, "parse error"},
      {"text after a NUL", std::string(R"({"id":11,"cmd":"get_platform"})") + '\0' + "junk", 11, "expected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto replies = send(c.text);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["kind"], "reply");
    EXPECT_EQ(replies[0]["id"], c.id);
    EXPECT_EQ(replies[0]["ok"], false);
    EXPECT_NE(replies[0]["error"].get<std::string>().find(c.error_part), std::string::npos) << replies[0]["error"];
  }
}

TEST_F(BridgeTest, WithoutAReadableIdNobodyIsAnsweredAndSoundMessagesStillAre) {
  // In each, the id cannot be read. Either the reader fails before reaching it, it is a number no
  // double holds, it sits inside args or an array rather than at the top, or the text is not JSON.
  for (const char* text : {R"({"cmd":"\ud800","id":1})", R"({"id":1e400,"cmd":"echo"})",
                           R"({"args":{"id":3},"cmd":"\ud800"})", R"([{"id":4}, "\ud800"])", "not json"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(send(text).empty());
  }
  // 64 levels in all are still read
  auto replies = send(R"({"id":5,"cmd":"echo","args":{"deep":)" + nested(62) + "}}");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["ok"], true);
  EXPECT_EQ(replies[0]["result"]["deep"], Json::parse(nested(62)));
}

// Keys given twice: the message's own are refused as such, the arguments' by the argument they sit in,
// however deep; a name that is no command is still not found.
TEST_F(BridgeTest, RepeatedKeysAreRefusedWhereverTheySit) {
  struct Case {
    std::string text;
    std::string error;
  };
  // At the top the repeated field itself is named. Inside args, the error names the top argument
  // that holds the repeat, however deep, and an array of args names none. An unknown command is
  // reported before its arguments are checked.
  std::vector<Case> cases = {
      {R"({"id":1,"cmd":"echo","cmd":"other"})", "invalid bridge message: duplicate field `cmd`"},
      {R"({"id":1,"cmd":"echo","args":{},"args":{"a":1}})", "invalid bridge message: duplicate field `args`"},
      {R"({"id":1,"cmd":"echo","args":{"a":1,"b":2,"a":3}})",
       "invalid args `a` for command `echo`: duplicate field `a`"},
      {R"({"id":1,"cmd":"echo","args":{"a":[{"x":{"k":1,"k":2}}]}})",
       "invalid args `a` for command `echo`: duplicate field `k`"},
      {R"({"id":1,"cmd":"echo","args":[{"k":1,"k":2}]})", "invalid args for command `echo`: duplicate field `k`"},
      {R"({"id":1,"cmd":"nothing","args":{"a":1,"a":2}})", "Command nothing not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto replies = send(c.text);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (Json{{"kind", "reply"}, {"id", 1}, {"ok", false}, {"error", c.error}}));
  }
  // Equal keys in different objects are no repeat.
  auto replies = send(R"({"id":2,"cmd":"echo","args":{"a":{"k":1},"b":{"k":2}}})");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["result"], Json::parse(R"({"a":{"k":1},"b":{"k":2}})"));
}

// levels nested objects, each under key a and ending in 1, e.g. deep_objects(2) is {"a":{"a":1}}.
std::string deep_objects(int levels) {
  std::string out;
  for (int i = 0; i < levels; ++i) out += R"({"a":)";
  out += "1";
  return out + std::string(levels, '}');
}

// What a page may write: every such message is answered once under its id (keys that look like some
// inner mark are only keys), and the next message is answered as ever.
TEST_F(BridgeTest, HostileMessagesAreAnsweredAndTheNextOneToo) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::string text;
    Json id;
    std::optional<Json> result;  // the echo's result, or else
    std::string error_part;      // a part of the error
  };
  // A key made of a NUL followed by repeated; the cases show such a key is kept as an ordinary
  // key.
  const std::string nul_marker = "\0repeated"s;
  const std::string big(3 * 1024 * 1024, 'x');
  // Args given as null or left out reach echo as an empty object, and unknown top-level keys are
  // ignored. Even 1000 levels placed before the id still let the id be found for the reply.
  std::vector<Case> cases = {
      {"the marker, empty, at the arguments", R"({"id":7,"cmd":"get_platform","args":{"\u0000repeated":[]}})", 7,
       Json("linux"), ""},
      {"the marker with a number", R"({"id":7,"cmd":"echo","args":{"\u0000repeated":5}})", 7,
       Json{{nul_marker, 5}}, ""},
      {"the marker deep with a number", R"({"id":7,"cmd":"echo","args":{"a":[{"b":{"\u0000repeated":1.5}}]}})", 7,
       Json::parse(R"({"a":[{"b":{"\u0000repeated":1.5}}]})"), ""},
      {"the marker with an object at the top", R"({"id":7,"cmd":"echo","\u0000repeated":{}})", 7, Json::object(), ""},
      {"the marker naming a key at the top", R"({"id":7,"cmd":"echo","\u0000repeated":["cmd"]})", 7, Json::object(),
       ""},
      {"the marker naming an argument", R"({"id":7,"cmd":"echo","args":{"\u0000repeated":["a"],"a":1}})", 7,
       Json{{nul_marker, {"a"}}, {"a", 1}}, ""},
      {"the marker under an array's element", R"({"id":7,"cmd":"echo","args":[{"\u0000repeated":[null]}]})", 7,
       Json::array({Json{{nul_marker, {nullptr}}}}), ""},
      {"the marker given twice", R"({"id":7,"cmd":"echo","args":{"\u0000repeated":[],"\u0000repeated":[]}})", 7,
       std::nullopt, "invalid args `\0repeated` for command `echo`: duplicate field `\0repeated`"s},
      {"keys led by a NUL", R"({"id":7,"cmd":"echo","args":{"\u0000":1,"\u0000a":{"\u0000":[]},"a\u0000":2}})", 7,
       Json{{"\0"s, 1}, {"\0a"s, {{"\0"s, Json::array()}}}, {"a\0"s, 2}}, ""},
      {"prototype keys", R"({"id":7,"cmd":"echo","args":{"__proto__":{"polluted":true},"constructor":{"prototype":1}}})",
       7, Json::parse(R"({"__proto__":{"polluted":true},"constructor":{"prototype":1}})"), ""},
      {"1000 arrays deep", R"({"id":7,"cmd":"echo","args":{"d":)" + nested(1000) + "}}", 7, std::nullopt,
       "JSON nested deeper than 64 levels"},
      {"1000 objects deep", R"({"id":7,"cmd":"echo","args":)" + deep_objects(1000) + "}", 7, std::nullopt,
       "JSON nested deeper than 64 levels"},
      {"1000 deep before the id", R"({"args":)" + nested(1000) + R"(,"id":7,"cmd":"echo"})", 7, std::nullopt,
       "JSON nested deeper than 64 levels"},
      {"a number as cmd", R"({"id":7,"cmd":5})", 7, std::nullopt, "invalid bridge message: `cmd` must be a string"},
      {"an object as cmd", R"({"id":7,"cmd":{"\u0000repeated":[]}})", 7, std::nullopt, "`cmd` must be a string"},
      {"no cmd", R"({"id":7})", 7, std::nullopt, "`cmd` must be a string"},
      {"a NUL in cmd", R"({"id":7,"cmd":"\u0000repeated"})", 7, std::nullopt, "Command \0repeated not found"s},
      {"a number as args", R"({"id":7,"cmd":"echo","args":5})", 7, Json(5), ""},
      {"a text as args", R"({"id":7,"cmd":"echo","args":"\u0000"})", 7, Json("\0"s), ""},
      {"null as args", R"({"id":7,"cmd":"echo","args":null})", 7, Json::object(), ""},
      {"an object as id", R"({"id":{"\u0000repeated":[]},"cmd":"echo"})", Json{{nul_marker, Json::array()}},
       Json::object(), ""},
      {"an array as id", R"({"id":[1,{"a":null}],"cmd":"nothing"})", Json::parse(R"([1,{"a":null}])"),
       std::nullopt, "Command nothing not found"},
      {"null as id", R"({"id":null,"cmd":"echo"})", nullptr, Json::object(), ""},
      {"a float as id", R"({"id":-1.5e300,"cmd":"echo"})", -1.5e300, Json::object(), ""},
      {"the largest integer as id", R"({"id":18446744073709551615,"cmd":"echo"})", 18446744073709551615u,
       Json::object(), ""},
      {"odd numbers", R"({"id":7,"cmd":"echo","args":{"z":-0.0,"big":123456789012345678901234567890,"tiny":5e-324}})",
       7, Json::parse(R"({"z":-0.0,"big":123456789012345678901234567890,"tiny":5e-324})"), ""},
      {"a huge text", R"({"id":7,"cmd":"echo","args":{"s":")" + big + R"("}})", 7, Json{{"s", big}}, ""},
      {"a huge key", R"({"id":7,"cmd":"echo","args":{"\u0000)" + big + R"(":1}})", 7, Json{{"\0"s + big, 1}}, ""},
      {"many small objects", R"({"id":7,"cmd":"echo","args":[)" + [] {
         std::string s;
         for (int i = 0; i < 200000; ++i) s += i ? ",{}" : "{}";
         return s;
       }() + "]}",
       7, std::nullopt, ""},
  };
  // Every case must get one reply under its id and leave the next message answered normally; cases
  // with neither a result nor an error part check only ok.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto replies = send(c.text);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["kind"], "reply");
    EXPECT_EQ(replies[0]["id"], c.id);
    if (c.result) {
      EXPECT_EQ(replies[0]["ok"], true) << replies[0];
      EXPECT_EQ(replies[0]["result"], *c.result);
    } else if (!c.error_part.empty()) {
      EXPECT_EQ(replies[0]["ok"], false);
      EXPECT_NE(replies[0]["error"].get<std::string>().find(c.error_part), std::string::npos) << replies[0]["error"];
    } else {
      EXPECT_EQ(replies[0]["ok"], true);
    }
    auto next = send(R"({"id":"next","cmd":"echo","args":{"x":1}})");
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0], (Json{{"kind", "reply"}, {"id", "next"}, {"ok", true}, {"result", {{"x", 1}}}}));
  }
}

// A message without a usable id is dropped with a line, whatever else it holds.
TEST_F(BridgeTest, HostileMessagesWithoutAnIdAreDroppedWithALine) {
  using namespace std::string_literals;
  // None of these has an id at the top of an object: tops that are empty or not objects, no id
  // key, an id only inside args or an array, a leading NUL, raw bytes, and unclosed brackets.
  for (const std::string& text : std::vector<std::string>{"{}", "[]", "5", R"("id")", "null", R"({"cmd":"echo"})", R"({"\u0000repeated":[]})",
                           R"({"\u0000repeated":["id"],"cmd":"echo"})", R"([{"id":1,"cmd":"echo"}])",
                           R"({"args":{"id":1},"cmd":"echo"})", "\x00{\"id\":1}"s, "\xff\xfe",
                           std::string(1000, '[')}) {
    SCOPED_TRACE(text);
    testing::LogCapture logs;
    EXPECT_TRUE(send(text).empty());
    // Each drop writes the same log line, and a following message is still answered.
    EXPECT_TRUE(logs.contains("[Shell] Dropped a page message without an id"));
    EXPECT_EQ(send(R"({"id":1,"cmd":"get_platform"})").size(), 1u);
  }
}

// A sink that throws ends neither the message nor the door that called it.
TEST_F(BridgeTest, AThrowingSinkIsContained) {
  testing::LogCapture logs;
  int calls = 0;
  // Throws on every call, so each message's one reply attempt fails.
  auto throwing = [&](std::string) {
    ++calls;
    throw std::runtime_error("sink is gone");
  };
  EXPECT_NO_THROW(bridge_.handle_message(R"({"id":1,"cmd":"get_platform"})", throwing, kMainWindowLabel));
  EXPECT_NO_THROW(bridge_.handle_message(R"({"id":1,"cmd":"nothing"})", throwing, kMainWindowLabel));
  EXPECT_NO_THROW(bridge_.handle_message(R"({"id":1,"cmd":5})", throwing, kMainWindowLabel));
  EXPECT_EQ(calls, 3);  // never a second answer
  // The throw's text goes to the log, and the bridge answers the next message through a working
  // sink.
  EXPECT_TRUE(logs.contains("[Shell] A page message failed: sink is gone"));
  EXPECT_EQ(send(R"({"id":2,"cmd":"get_platform"})").size(), 1u);
}

// A payload given as text goes out in the same message as the same payload given as a tree, to
// every page in the order they came; a detached page hears nothing more.
TEST_F(BridgeTest, TextPayloadsMakeTheSameMessageForEveryPage) {
  std::vector<std::string> first, second;
  // attach returns a handle, used later to detach this page.
  auto a = bridge_.attach([&](std::string t) { first.push_back(std::move(t)); });
  bridge_.attach([&](std::string t) { second.push_back(std::move(t)); });
  // Keys z then a keep their insertion order in the sent text, as the expected string shows.
  OJson payload{{"z", 1}, {"a", {0.1, nullptr, "ü"}}};
  ASSERT_TRUE(bridge_.emit_json("some-event/x:y_z", payload));
  // The same payload given as text must produce the same message text as the tree.
  ASSERT_TRUE(bridge_.emit_text("some-event/x:y_z", payload.dump()));
  auto expected = R"({"kind":"event","event":"some-event/x:y_z","payload":{"z":1,"a":[0.1,null,"ü"]}})";
  EXPECT_EQ(first, (std::vector<std::string>{expected, expected}));
  EXPECT_EQ(second, first);
  // The two message builders also agree for a null payload.
  EXPECT_EQ(*event_message_text("e", "null"), *event_message("e", OJson(nullptr)));
  // A name with a space is refused, and neither page receives anything.
  EXPECT_FALSE(bridge_.emit_text("bad name", "null"));
  bridge_.detach(a);
  ASSERT_TRUE(bridge_.emit_text("e", "1"));
  // The detached page stayed at its two messages while the other page got the new one.
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(second.back(), R"({"kind":"event","event":"e","payload":1})");
  EXPECT_EQ(bridge_.attached(), 1u);
}

}  // namespace
}  // namespace kelvane

#include "shell/bridge.h"

#include <gtest/gtest.h>

#include "shell/acl.h"
#include "shell/state_registry.h"

namespace kelvane {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commands_.add_inline("echo", [](CommandContext ctx) -> CommandResult { return to_write_form(ctx.args); });
  }

  // Every reply the message got.
  std::vector<Json> send(const std::string& text) {
    std::vector<std::string> replies;
    bridge_.handle_message(text, [&](std::string r) { replies.push_back(std::move(r)); }, kMainWindowLabel);
    std::vector<Json> out;
    for (auto& r : replies) out.push_back(Json::parse(r));
    return out;
  }

  StateRegistry states_;
  CommandTable commands_;
  Bridge bridge_{states_, commands_};
};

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
  std::vector<Case> cases = {
      {"lone surrogate", R"({"id":7,"cmd":"echo","args":{"text":"\ud800"}})", 7, "surrogate"},
      {"number beyond a double", R"({"id":8,"cmd":"echo","args":{"n":1e400}})", 8, "1e400"},
      {"nesting over 64", R"({"id":"nine","cmd":"echo","args":{"deep":)" + nested(63) + "}}", "nine",
       "JSON nested deeper than 64 levels"},
      {"cut short", R"({"id":10,"cmd":"echo","args":{)", 10, "parse error"},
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

// A payload given as text goes out in the same message as the same payload given as a tree, to
// every page in the order they came; a detached page hears nothing more.
TEST_F(BridgeTest, TextPayloadsMakeTheSameMessageForEveryPage) {
  std::vector<std::string> first, second;
  auto a = bridge_.attach([&](std::string t) { first.push_back(std::move(t)); });
  bridge_.attach([&](std::string t) { second.push_back(std::move(t)); });
  OJson payload{{"z", 1}, {"a", {0.1, nullptr, "ü"}}};
  ASSERT_TRUE(bridge_.emit_json("some-event/x:y_z", payload));
  ASSERT_TRUE(bridge_.emit_text("some-event/x:y_z", payload.dump()));
  auto expected = R"({"kind":"event","event":"some-event/x:y_z","payload":{"z":1,"a":[0.1,null,"ü"]}})";
  EXPECT_EQ(first, (std::vector<std::string>{expected, expected}));
  EXPECT_EQ(second, first);
  EXPECT_EQ(*event_message_text("e", "null"), *event_message("e", OJson(nullptr)));
  EXPECT_FALSE(bridge_.emit_text("bad name", "null"));
  bridge_.detach(a);
  ASSERT_TRUE(bridge_.emit_text("e", "1"));
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(second.back(), R"({"kind":"event","event":"e","payload":1})");
  EXPECT_EQ(bridge_.attached(), 1u);
}

}  // namespace
}  // namespace kelvane

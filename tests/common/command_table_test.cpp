#include "shell/command_table.h"

#include <gtest/gtest.h>

#include "support/fake_app.h"

using namespace kelvane;
using kelvane::testing::FakeApp;

namespace {

void register_sample(CommandTable& t) {
  t.add_inline("get_platform", [](CommandContext) -> CommandResult { return OJson("linux"); });
  t.add("open_file_with_system", [](CommandContext ctx) -> rt::Task<CommandResult> {
    auto path = ctx.arg<std::string>("filePath");
    if (!path) co_return fail(path.error());
    auto action = ctx.arg<std::string>("action");
    if (!action) co_return fail(action.error());
    auto with = ctx.arg<std::optional<std::string>>("openWith");
    if (!with) co_return fail(with.error());
    co_return OJson({{"path", *path}, {"with", with->value_or("-")}});
  });
  t.add("throws", [](CommandContext) -> rt::Task<CommandResult> {
    throw std::runtime_error("broken inside");
    co_return done();
  });
}

}  // namespace

TEST(CommandTable, ArgumentErrorsAndAnswers) {
  FakeApp app;
  register_sample(app.commands);
  struct Case {
    const char* name;
    const char* args;
    const char* expect;  // the answer as JSON text, or the error text
  } cases[] = {
      {"get_platform", R"({"anything":[1]})", R"("linux")"},
      {"GET_PLATFORM", "{}", "Command GET_PLATFORM not found"},
      {"get_platform ", "{}", "Command get_platform  not found"},
      {"open_file_with_system", "{}",
       "invalid args `filePath` for command `open_file_with_system`: command open_file_with_system missing required "
       "key filePath"},
      {"open_file_with_system", R"({"filePath":3})",
       "invalid args `filePath` for command `open_file_with_system`: invalid type: integer `3`, expected a string"},
      {"open_file_with_system", R"({"filePath":"/a","action":"open","extra":1})", R"({"path":"/a","with":"-"})"},
      {"open_file_with_system", R"({"filePath":"/a","action":"open","openWith":null})", R"({"path":"/a","with":"-"})"},
      {"open_file_with_system", R"({"filePath":"/a","action":"open","openWith":"gedit"})",
       R"({"path":"/a","with":"gedit"})"},
      {"throws", "{}", "broken inside"},
  };
  for (const auto& c : cases) {
    auto r = app.invoke(c.name, Json::parse(c.args));
    std::string got = r ? r->dump() : r.error();
    EXPECT_EQ(got, c.expect) << c.name << " " << c.args;
  }
}

TEST(CommandTable, InlineAnswersBeforeDispatchReturns) {
  FakeApp app;
  register_sample(app.commands);
  bool answered = false;
  EXPECT_TRUE(app.commands.dispatch(app, "get_platform", Json::object(), [&](CommandResult) { answered = true; }));
  EXPECT_TRUE(answered);
  EXPECT_FALSE(app.commands.dispatch(app, "nope", Json::object(), [&](CommandResult) { FAIL(); }));
}

TEST(FakeApp, RecordsEmitsAndFailsTheNth) {
  FakeApp app;
  app.fail_emit(2, "window gone");
  EXPECT_TRUE(app.emit_json("a", OJson{{"x", 1}}));
  auto second = app.emit_json("b", OJson{});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "window gone");
  EXPECT_TRUE(emit(app, "c", std::string("text")));
  auto got = app.emitted();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload, Json::parse(R"({"x":1})"));
  EXPECT_EQ(got[1].event, "c");
  EXPECT_EQ(app.emit_attempts(), 3u);
}

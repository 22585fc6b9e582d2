/*
 * Tests the credential commands through a fake app. Each key the page may use is saved, loaded,
 * overwritten and deleted. Keys outside that set, and malformed arguments, are refused with exact
 * error texts. A misspelt store setting makes the call itself fail. SetUp chooses the in-memory
 * store through KELVANE_CREDENTIALS before registering the commands, and each test gets its own
 * FakeApp.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell_net/shell_net.h"
#include "support/fake_app.h"

namespace kelvane::shell_net {
namespace {

class CredentialCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KELVANE_CREDENTIALS", "memory", 1);
    register_commands(app.commands);
  }
  testing::FakeApp app;
};

TEST_F(CredentialCommandsTest, EachPageKeySavesLoadsAndDeletes) {
  // Every key of the page's set is tried on its own. A key and its plural are distinct accepted
  // keys, so neither may stand in for the other.
  for (std::string key : {"mox_authentication_token", "mox_authentication_tokens", "twitch_access_token",
                          "twitch_refresh_token", "obs_websocket_password"}) {
    SCOPED_TRACE(key);
    // A key with nothing stored loads as JSON null rather than as an error.
    auto empty = app.invoke("plugin:credentials|load", Json{{"key", key}});
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->is_null());

    auto saved = app.invoke("plugin:credentials|save", Json{{"key", key}, {"value", "secret of " + key}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(saved->is_null());
    auto loaded = app.invoke("plugin:credentials|load", Json{{"key", key}});
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, OJson("secret of " + key));

    // A second save replaces the stored value instead of failing on a key that already exists.
    ASSERT_TRUE(app.invoke("plugin:credentials|save", Json{{"key", key}, {"value", "newer"}}));
    EXPECT_EQ(*app.invoke("plugin:credentials|load", Json{{"key", key}}), OJson("newer"));

    auto deleted = app.invoke("plugin:credentials|delete", Json{{"key", key}});
    ASSERT_TRUE(deleted) << deleted.error();
    // After delete, load is back to null, just as before the first save.
    EXPECT_TRUE(app.invoke("plugin:credentials|load", Json{{"key", key}})->is_null());
    // Deleting what is not there succeeds.
    EXPECT_TRUE(app.invoke("plugin:credentials|delete", Json{{"key", key}}));
  }
}

TEST_F(CredentialCommandsTest, OtherKeysAndBadArgumentsAreRefused) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Each case breaks one rule: an unknown key, a key that differs only in letter case, an empty
  // key, a missing value, or a value of the wrong type. Argument errors name both the field and
  // the command.
  std::vector<Case> cases{
      {"plugin:credentials|save", {{"key", "api_key"}, {"value", "x"}},
       "credential key \"api_key\" is not one the page may use"},
      {"plugin:credentials|load", {{"key", "Twitch_Access_Token"}},
       "credential key \"Twitch_Access_Token\" is not one the page may use"},
      {"plugin:credentials|delete", {{"key", ""}}, "credential key \"\" is not one the page may use"},
      {"plugin:credentials|save", {{"key", "twitch_access_token"}},
       "invalid args `value` for command `plugin:credentials|save`: command plugin:credentials|save missing "
       "required key value"},
      {"plugin:credentials|save", {{"key", "twitch_access_token"}, {"value", 7}},
       "invalid args `value` for command `plugin:credentials|save`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto r = app.invoke(c.command, c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(CredentialCommandsTest, AMistypedStoreSettingFailsTheCall) {
  ::setenv("KELVANE_CREDENTIALS", "memroy", 1);
  auto r = app.invoke("plugin:credentials|load", Json{{"key", "twitch_access_token"}});
  ::setenv("KELVANE_CREDENTIALS", "memory", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), R"(KELVANE_CREDENTIALS must be "memory" or unset, not "memroy")");
}

}  // namespace
}  // namespace kelvane::shell_net

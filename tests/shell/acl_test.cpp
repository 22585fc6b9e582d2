// The grant: own commands pass, granted shell calls pass from "main" only, and a refused call never
// reaches its handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "shell/acl.h"
#include "shell/bridge.h"
#include "shell/services.h"
#include "support/eventually.h"

namespace kelvane {
namespace {

// Runs commands through a real Bridge over a table of five handlers that record their names, so
// each test can see which calls reached a handler and which were refused before it.
class AclThroughTheBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // Handlers are also registered for names the grant refuses, so a refusal shows as a call that
    // never ran even though a handler exists.
    for (const char* name : {"get_platform", "plugin:window|minimize", "plugin:x|y", "plugin:window|set_title",
                             "plugin:fs|stat"})
      table_.add_inline(name, [this](CommandContext ctx) -> CommandResult {
        std::lock_guard lk(mutex_);
        seen_.emplace_back(ctx.name);
        return OJson("ran");
      });
  }

  // The reply text as the page reads it: the result or the error.
  std::string call(const std::string& cmd, std::string_view label) {
    std::string reply;
    // The message carries an id and the command name, and the label names the calling window; the
    // callback keeps the reply text.
    bridge_.handle_message(OJson{{"id", 1}, {"cmd", cmd}}.dump(), [&](std::string text) { reply = std::move(text); },
                           label);
    auto msg = Json::parse(reply);
    // The reply's "ok" flag decides whether the result or the error text is returned.
    return msg["ok"].get<bool>() ? msg["result"].get<std::string>() : msg["error"].get<std::string>();
  }

  std::vector<std::string> seen() {
    std::lock_guard lk(mutex_);
    // Returns a copy taken under the same lock the handlers use.
    return seen_;
  }

  StateRegistry registry_;
  CommandTable table_;
  Bridge bridge_{registry_, table_};
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST_F(AclThroughTheBridge, AdmitsAndRefuses) {
  struct Case {
    std::string cmd;
    std::string label;
    std::string answer;
  };
  std::vector<Case> cases = {
      {"get_platform", "main", "ran"},
      {"get_platform", "settings", "ran"},  // own commands are outside the grant
      {"plugin:window|minimize", "main", "ran"},
      {"plugin:window|minimize", "settings", "Command plugin:window|minimize not allowed by ACL"},
      {"plugin:window|minimize", "", "Command plugin:window|minimize not allowed by ACL"},
      {"plugin:x|y", "main", "Command plugin:x|y not allowed by ACL"},
      {"plugin:window|set_title", "main", "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:fs|stat", "main", "Command plugin:fs|stat not allowed by ACL"},
      // Refused before the name is looked up: an unknown shell call says so the same way.
      {"plugin:os|hostname", "main", "Command plugin:os|hostname not allowed by ACL"},
      {"nope", "main", "Command nope not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.cmd, c.label), c.answer) << c.cmd << " from " << c.label;
  // Only three calls reached handlers: get_platform from both labels and minimize from "main";
  // every refused call stopped before its handler.
  EXPECT_EQ(seen(), (std::vector<std::string>{"get_platform", "get_platform", "plugin:window|minimize"}));
}

TEST(Grant, HoldsTheGrantedIdentifiersAndNothingElse) {
  const auto& granted = granted_commands();
  EXPECT_EQ(granted.size(), 128u + 3u);  // plus our three credential-store calls
  // No identifier is listed twice: the set of names is as large as the list.
  EXPECT_EQ(std::set<std::string>(granted.begin(), granted.end()).size(), granted.size());
  for (const char* name : {"plugin:window|start_dragging", "plugin:window|minimize", "plugin:window|close",
                           "plugin:window|set_always_on_top", "plugin:window|is_maximized", "plugin:event|listen",
                           "plugin:websocket|connect", "plugin:dialog|open", "plugin:fs|read_text_file",
                           "plugin:opener|open_url", "plugin:os|platform", "plugin:oauth|start",
                           "plugin:credentials|save", "plugin:credentials|load", "plugin:credentials|delete"})
    EXPECT_TRUE(acl_admits(name, "main")) << name;
  // Prefixes and empty parts such as "plugin:window", "plugin:" and "plugin:|" are refused, so
  // admission needs a whole listed identifier.
  for (const char* name : {"plugin:window|set_title", "plugin:window|set_decorations", "plugin:window|center",
                           "plugin:webview|clear_all_browsing_data", "plugin:app|app_hide", "plugin:os|hostname",
                           "plugin:fs|stat", "plugin:fs|truncate", "plugin:window", "plugin:", "plugin:|"})
    EXPECT_FALSE(acl_admits(name, "main")) << name;
}

// Every service command we register is reachable through the grant, and every granted identifier has
// a handler, except the services that live in other modules.
TEST(Grant, MatchesTheRegisteredServices) {
  CommandTable table;
  shell_services::register_commands(table);
  // Every registered service name is admitted from "main".
  for (const auto& name : table.names()) EXPECT_TRUE(acl_admits(name, "main")) << name;
  // The reverse check skips the three prefixes whose handlers are registered elsewhere.
  for (const auto& name : granted_commands()) {
    if (name.starts_with("plugin:websocket|") || name.starts_with("plugin:oauth|") ||
        name.starts_with("plugin:credentials|"))
      continue;
    EXPECT_TRUE(table.contains(name)) << name;
  }
}

TEST(OpenerScope, AdmitsOnlyTheFourSchemes) {
  for (const char* url : {"https://example.org/x", "http://localhost:1", "mailto:a@b.c", "tel:+1234"})
    EXPECT_TRUE(opener_scope_admits(url)) << url;
  // Refused cases include other schemes, a missing slash, a leading space and the empty string.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "https:/x", "", "HTTPS//x",
                          " https://x"})
    EXPECT_FALSE(opener_scope_admits(url)) << url;
}

}  // namespace
}  // namespace kelvane

#include "graph_keyboard/commands.h"

#include <gtest/gtest.h>

#include "graph_keyboard/fake_target.h"
#include "platform/keyboard/fake_key_state_poller.h"
#include "platform/keyboard/virtual_keys.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/log_capture.h"

using namespace kelvane;
using namespace kelvane::graph;
namespace vk = kelvane::platform::vk;
using kelvane::testing::eventually;
using Sent = kelvane::testing::FakeShortcutTarget::Sent;

namespace {

class GraphKeyboardCommandsTest : public ::testing::Test {
 protected:
  GraphKeyboardCommandsTest() {
    app.registry.manage(slot);
    app.registry.manage<ShortcutEventTarget>(target);
    graph_keyboard::register_commands(app.commands);
  }
  std::string call(const std::string& name, Json args = Json::object()) {
    auto r = app.invoke(name, std::move(args));
    return r ? r->dump() : r.error();
  }
  Json reg(const char* node, const char* instance, const char* key, std::optional<Json> continuous = std::nullopt) {
    Json args{{"nodeId", node}, {"instanceId", instance}, {"shortcutKey", key}};
    if (continuous) args["isContinuous"] = *continuous;
    return args;
  }

  kelvane::testing::LogCapture logs;
  std::shared_ptr<platform::FakeKeyboard> keyboard = platform::FakeKeyboard::create();
  std::shared_ptr<kelvane::testing::FakeShortcutTarget> target = std::make_shared<kelvane::testing::FakeShortcutTarget>();
  std::shared_ptr<GraphKeyboardManagerSlot> slot = std::make_shared<GraphKeyboardManagerSlot>(keyboard->opener());
  kelvane::testing::FakeApp app;
};

TEST_F(GraphKeyboardCommandsTest, RefusedBeforeTheFirstStart) {
  const std::string none = "Graph keyboard manager not initialized";
  EXPECT_EQ(call("register_graph_keyboard_shortcut", reg("n1", "i1", "Ctrl+A")), none);
  EXPECT_EQ(call("unregister_graph_keyboard_shortcut", {{"nodeId", "n1"}, {"instanceId", "i1"}}), none);
  EXPECT_EQ(call("clear_all_graph_keyboard_shortcuts"), none);
  EXPECT_EQ(call("stop_graph_keyboard_listener"), none);
  EXPECT_EQ(call("is_graph_keyboard_listener_running"), "false");

  target->set_present(false);
  EXPECT_EQ(call("start_graph_keyboard_listener"),
            "Graph processor must be initialized before starting keyboard listener");
  target->set_poisoned(true);
  EXPECT_EQ(call("start_graph_keyboard_listener"),
            "Failed to lock processor: poisoned lock: another task failed inside");
  EXPECT_EQ(call("is_graph_keyboard_listener_running"), "false");
  EXPECT_EQ(keyboard->opened(), 0u);
}

TEST_F(GraphKeyboardCommandsTest, ArgumentsAndLockErrors) {
  EXPECT_EQ(call("start_graph_keyboard_listener"), "null");
  EXPECT_EQ(call("register_graph_keyboard_shortcut", {{"nodeId", "n1"}, {"shortcutKey", "A"}}),
            "invalid args `instanceId` for command `register_graph_keyboard_shortcut`: command "
            "register_graph_keyboard_shortcut missing required key instanceId");
  EXPECT_EQ(call("register_graph_keyboard_shortcut", reg("n1", "i1", "A", "yes")),
            "invalid args `isContinuous` for command `register_graph_keyboard_shortcut`: invalid type: string "
            "\"yes\", expected a boolean");
  EXPECT_EQ(call("unregister_graph_keyboard_shortcut", {{"nodeId", "n1"}, {"instanceId", 3}}),
            "invalid args `instanceId` for command `unregister_graph_keyboard_shortcut`: invalid type: integer `3`, "
            "expected a string");
  EXPECT_EQ(call("register_graph_keyboard_shortcut", reg("n1", "i1", "A", nullptr)), "null");
  EXPECT_TRUE(logs.contains("[GraphKeyboardManager] Registered shortcut: A for node: n1 (continuous: false)"));
  EXPECT_EQ(call("register_graph_keyboard_shortcut", reg("n2", "i1", "B")), "null");
  EXPECT_TRUE(logs.contains("[GraphKeyboardManager] Registered shortcut: B for node: n2 (continuous: false)"));

  slot->manager.poison_for_test();
  for (const char* name : {"start_graph_keyboard_listener", "stop_graph_keyboard_listener",
                           "is_graph_keyboard_listener_running", "clear_all_graph_keyboard_shortcuts"})
    EXPECT_EQ(call(name), "Failed to lock keyboard manager: poisoned lock: another task failed inside") << name;
}

TEST_F(GraphKeyboardCommandsTest, TheOneManagerServesStartsStopsAndNewProcessors) {
  EXPECT_EQ(call("start_graph_keyboard_listener"), "null");
  EXPECT_EQ(call("start_graph_keyboard_listener"), "null");
  EXPECT_EQ(call("is_graph_keyboard_listener_running"), "true");
  EXPECT_EQ(call("clear_all_graph_keyboard_shortcuts"), "null");
  EXPECT_EQ(call("register_graph_keyboard_shortcut", reg("n1", "i1", "Ctrl+Shift+A", true)), "null");
  EXPECT_EQ(call("stop_graph_keyboard_listener"), "null");
  EXPECT_EQ(call("stop_graph_keyboard_listener"), "null");
  EXPECT_EQ(call("is_graph_keyboard_listener_running"), "false");

  // The processor leaves the slot after the manager exists: starting again needs none.
  target->set_present(false);
  EXPECT_EQ(call("start_graph_keyboard_listener"), "null");
  keyboard->press({vk::kLControl, vk::kLShift, vk::letter('A')});
  ASSERT_TRUE(eventually([&] { return logs.contains("Shortcut triggered: Shift+Ctrl+A (continuous: true)"); }));
  EXPECT_EQ(target->count(), 0u);
  keyboard->release_all();
  ASSERT_TRUE(keyboard->wait_reads(10));  // well past the change gate
  // A processor that arrives later is reached without a restart.
  target->set_present(true);
  keyboard->press({vk::kLControl, vk::kLShift, vk::letter('A')});
  ASSERT_TRUE(eventually([&] { return target->count() >= 1; }));
  EXPECT_EQ(target->sent().front(), (Sent{"n1", "i1"}));

  EXPECT_EQ(keyboard->opened(), 2u);
  EXPECT_EQ(call("unregister_graph_keyboard_shortcut", {{"nodeId", "n1"}, {"instanceId", "i1"}}), "null");
  EXPECT_TRUE(logs.contains("[GraphKeyboardManager] Unregistered shortcut: Shift+Ctrl+A for node: n1"));
}

}  // namespace

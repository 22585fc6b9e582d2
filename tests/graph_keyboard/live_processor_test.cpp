// The whole path in one process: a shortcut registered by command, pressed on the keyboard, runs its
// node in the graph that the processor's event loop runs.
#include <gtest/gtest.h>

#include "graph/graph_fixture.h"
#include "graph_keyboard/commands.h"
#include "graph_keyboard/poller_source.h"
#include "platform/keyboard/fake_key_state_poller.h"
#include "platform/keyboard/virtual_keys.h"

namespace kelvane::graph::testing {
namespace {

namespace vk = platform::vk;
using kelvane::testing::eventually;

class LiveShortcutTest : public GraphTest {
 public:
  void SetUp() override {
    GraphTest::SetUp();
    app().registry.manage(std::make_shared<GraphKeyboardManagerSlot>());
    app().registry.manage(std::make_shared<KeyboardPollerSource>(KeyboardPollerSource{keyboard->opener()}));
    graph_keyboard::register_commands(app().commands);
  }
  void TearDown() override {
    (void)call("stop_graph_keyboard_listener");
    // The manager goes with the test, and its listener thread with it.
    if (auto held = app().registry.shared<GraphKeyboardManagerSlot>()->lock(); held) **held = std::nullopt;
    GraphTest::TearDown();
  }
  std::shared_ptr<platform::FakeKeyboard> keyboard = platform::FakeKeyboard::create();
  kelvane::testing::LogCapture logs;
};

TEST_F(LiveShortcutTest, PressedShortcutRunsItsNodeInTheLiveGraph) {
  start(Json::array({instance("i1", true, Json::array({node("k1", "test-continue"), node("after", "test-continue")}),
                              Json::array({edge("e1", "k1", "after")}))}));
  ASSERT_TRUE(call("start_graph_keyboard_listener"));
  ASSERT_TRUE(call("register_graph_keyboard_shortcut", {{"nodeId", "k1"}, {"instanceId", "i1"}, {"shortcutKey", "Ctrl+F5"}}));

  keyboard->press({vk::kLControl, vk::function_key(5)});
  ASSERT_TRUE(eventually([&] { return rec->count("after") == 1; }));
  EXPECT_EQ(rec->runs(), (std::vector<std::string>{"k1", "after"}));
  EXPECT_EQ(edges_seen(), (std::vector<std::string>{"e1"}));
  keyboard->release_all();
  ASSERT_TRUE(keyboard->wait_reads(10));

  // After deactivation the slot is empty: the press is matched and nothing runs.
  ASSERT_TRUE(call("deactivate_graph"));
  keyboard->press({vk::kLControl, vk::function_key(5)});
  ASSERT_TRUE(eventually([&] {
    std::size_t n = 0;
    for (const auto& line : logs.out()) n += line == "Shortcut triggered: Ctrl+F5 (continuous: false)";
    return n == 2;
  }));
  ASSERT_TRUE(keyboard->wait_reads(10));
  EXPECT_EQ(rec->count("k1"), 1u);
}

}  // namespace
}  // namespace kelvane::graph::testing

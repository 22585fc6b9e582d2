#include "graph_keyboard/keyboard_manager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "common/polling_thread.h"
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

class GraphKeyboardManagerTest : public ::testing::Test {
 protected:
  std::size_t lines(std::string_view text) {
    auto out = logs.out();
    return static_cast<std::size_t>(std::count(out.begin(), out.end(), std::string(text)));
  }
  // Presses, lets the gate pass and releases again: one newly pressed combination.
  void tap(platform::KeyList keys) {
    keyboard->press(std::move(keys));
    ASSERT_TRUE(eventually([&] { return target->count() > before_; })) << "no event";
    keyboard->release_all();
    ASSERT_TRUE(keyboard->wait_reads(2));
    before_ = target->count();
  }

  kelvane::testing::LogCapture logs;
  kelvane::testing::FakeApp app;
  std::shared_ptr<platform::FakeKeyboard> keyboard = platform::FakeKeyboard::create();
  std::shared_ptr<kelvane::testing::FakeShortcutTarget> target = std::make_shared<kelvane::testing::FakeShortcutTarget>();
  std::size_t before_ = 0;
};

constexpr auto kStarted = "[GraphKeyboardManager] Started keyboard shortcut monitoring";
constexpr auto kStarting = "[GraphKeyboardManager] Starting keyboard shortcut monitoring";
constexpr auto kStopping = "[GraphKeyboardManager] Stopping keyboard shortcut monitoring";
constexpr auto kStopped = "[GraphKeyboardManager] Keyboard shortcut monitoring stopped";

TEST_F(GraphKeyboardManagerTest, ListensFiresAndStopsWithinATurn) {
  GraphKeyboardManager m(app, target, keyboard->opener());
  ASSERT_TRUE(m.register_shortcut("n1", "i1", "Ctrl+A", false));
  EXPECT_EQ(m.is_running(), false);
  ASSERT_TRUE(m.start());
  EXPECT_EQ(m.is_running(), true);
  ASSERT_TRUE(m.start());  // already running: nothing more
  tap({vk::kLControl, vk::letter('A')});
  EXPECT_EQ(target->sent(), (std::vector<Sent>{{"n1", "i1"}}));

  ASSERT_TRUE(m.stop());
  EXPECT_EQ(m.is_running(), false);
  EXPECT_TRUE(eventually([&] { return lines(kStopped) == 1; }));
  auto reads = keyboard->reads();
  ASSERT_TRUE(m.stop());
  EXPECT_EQ(lines(kStopping), 2u);
  EXPECT_EQ(lines(kStarted), 1u);
  EXPECT_EQ(lines(kStarting), 1u);
  EXPECT_EQ(keyboard->opened(), 1u);
  EXPECT_FALSE(keyboard->wait_reads(1, std::chrono::milliseconds(50))) << "a stopped listener still polls";
  EXPECT_EQ(keyboard->reads(), reads);

  // Shortcuts outlive the stop.
  ASSERT_TRUE(m.start());
  tap({vk::kLControl, vk::letter('A')});
  EXPECT_EQ(target->count(), 2u);
}

TEST_F(GraphKeyboardManagerTest, QuickRestartNeverLeavesTwoListeners) {
  GraphKeyboardManager m(app, target, keyboard->opener());
  ASSERT_TRUE(m.register_shortcut("n1", "i1", "A", false));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.stop());
  }
  ASSERT_TRUE(m.start());
  // Every old listener said its last line before the next one began.
  EXPECT_EQ(lines(kStopped), 20u);
  tap({vk::letter('A')});
  ASSERT_TRUE(keyboard->wait_reads(10));
  EXPECT_EQ(target->count(), 1u);
}

TEST_F(GraphKeyboardManagerTest, IdleListenerSleepsUntilAKeyOrItsStop) {
  keyboard->set_event_driven(true);
  GraphKeyboardManager m(app, target, keyboard->opener());
  ASSERT_TRUE(m.register_shortcut("n1", "i1", "A", true));
  ASSERT_TRUE(m.start());
  ASSERT_TRUE(keyboard->wait_total_reads(1));
  EXPECT_FALSE(keyboard->wait_reads(1, std::chrono::milliseconds(50))) << "an idle listener still polls";
  // A held continuous combination keeps it turning: it repeats.
  keyboard->press({vk::letter('A')});
  EXPECT_TRUE(eventually([&] { return target->count() >= 3; }));
  EXPECT_GE(keyboard->woken_by_keys(), 1u);
  keyboard->release_all();
  EXPECT_TRUE(eventually([&] { return lines("[GraphKeyboardManager] Stopped continuous trigger: A") == 1; }));
  // Asleep again; a stop wakes it to end.
  ASSERT_TRUE(m.stop());
  EXPECT_TRUE(eventually([&] { return lines(kStopped) == 1; }));
}

TEST_F(GraphKeyboardManagerTest, UnopenableOrLostKeyboardLeavesItStopped) {
  GraphKeyboardManager m(app, target, keyboard->opener());
  keyboard->fail_open("cannot open X display: DISPLAY is not set");
  EXPECT_EQ(m.start(), Result<void>(fail("cannot open X display: DISPLAY is not set")));
  EXPECT_EQ(m.is_running(), false);
  EXPECT_TRUE(logs.contains("Failed to start keyboard shortcut monitoring: cannot open X display"));
  EXPECT_EQ(lines(kStarted), 0u);

  keyboard->fail_open(std::nullopt);
  ASSERT_TRUE(m.start());
  keyboard->fail_reads("X display connection lost");
  EXPECT_TRUE(eventually([&] { return m.is_running() == Result<bool>(false); }));
  EXPECT_TRUE(eventually([&] { return lines(kStopped) == 1; }));
  EXPECT_TRUE(logs.contains("[GraphKeyboardManager] Keyboard state unavailable: X display connection lost"));
  keyboard->fail_reads(std::nullopt);
  ASSERT_TRUE(m.start());
  EXPECT_EQ(m.is_running(), true);
}

TEST_F(GraphKeyboardManagerTest, UnregisterTakesNodeAndInstanceAndClearCounts) {
  GraphKeyboardManager m(app, target, keyboard->opener());
  ASSERT_TRUE(m.clear_all_shortcuts());
  EXPECT_TRUE(logs.contains("[GraphKeyboardManager] Cleared 0 keyboard shortcuts"));
  ASSERT_TRUE(m.register_shortcut("n1", "i1", "Ctrl+Shift+A", true));
  ASSERT_TRUE(m.register_shortcut("n1", "i1", "F1", false));
  ASSERT_TRUE(m.register_shortcut("n1", "i1", "F2", false));
  ASSERT_TRUE(m.register_shortcut("n1", "i2", "F1", false));
  EXPECT_TRUE(logs.contains("[GraphKeyboardManager] Registered shortcut: Shift+Ctrl+A for node: n1 (continuous: true)"));
  ASSERT_TRUE(m.unregister_shortcut("n1", "i1"));
  EXPECT_EQ(lines("[GraphKeyboardManager] Unregistered shortcut: Shift+Ctrl+A for node: n1"), 1u);
  EXPECT_EQ(lines("[GraphKeyboardManager] Unregistered shortcut: F1 for node: n1"), 1u);
  EXPECT_EQ(lines("[GraphKeyboardManager] Unregistered shortcut: F2 for node: n1"), 1u);
  auto before = logs.out().size();
  ASSERT_TRUE(m.unregister_shortcut("n1", "i1"));  // nothing left there: silent
  EXPECT_EQ(logs.out().size(), before);

  ASSERT_TRUE(m.start());
  tap({vk::function_key(1)});  // the other instance's binding is still there
  EXPECT_EQ(target->sent(), (std::vector<Sent>{{"n1", "i2"}}));
  ASSERT_TRUE(m.clear_all_shortcuts());
  EXPECT_TRUE(logs.contains("[GraphKeyboardManager] Cleared 1 keyboard shortcuts"));
}

TEST_F(GraphKeyboardManagerTest, OutsideTextInLinesIsEscaped) {
  GraphKeyboardManager m(app, target, keyboard->opener());
  ASSERT_TRUE(m.register_shortcut("n\n1", "i1", "Ctrl+\x1b[2J", false));
  for (const auto& line : logs.out()) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
  }
}

}  // namespace

namespace {

// In a child process: the program's end joins a listener asleep until the next key. The alarm turns
// a listener that never wakes into a failure instead of a hung suite.
using GraphKeyboardManagerDeathTest = GraphKeyboardManagerTest;

TEST_F(GraphKeyboardManagerDeathTest, TheEndOfTheProcessWakesAnIdleListener) {
  EXPECT_EXIT(
      {
        alarm(60);
        keyboard->set_event_driven(true);
        GraphKeyboardManager m(app, target, keyboard->opener());
        if (!m.start() || !keyboard->wait_total_reads(1)) std::_Exit(2);
        PollingThread::join_all();
        std::_Exit(lines(kStopped) == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

// The X11 poller against a real X server: an Xvfb of this test's own, keys pressed with xdotool.
#include <gtest/gtest.h>

#include "graph_keyboard/fake_target.h"
#include "graph_keyboard/keyboard_manager.h"
#include "platform/keyboard/virtual_keys.h"
#include "platform/keyboard/x11_key_state_poller.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/log_capture.h"
#include "support/xvfb.h"

using namespace kelvane;
namespace vk = kelvane::platform::vk;
using kelvane::testing::eventually;

namespace {

class X11PollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto why = xvfb_.start();
    ASSERT_TRUE(why.empty()) << why;
    display_ = xvfb_.display();
  }
  void stop_xvfb() { xvfb_.stop(); }
  void xdotool(std::vector<std::string> args) { ASSERT_TRUE(xvfb_.xdotool(std::move(args))) << "xdotool failed"; }
  platform::PollerFactory opener() {
    return [d = display_] { return platform::open_x11_key_state_poller(d); };
  }

  kelvane::testing::Xvfb xvfb_;
  std::string display_;
};

TEST_F(X11PollerTest, ReportsPressedKeysAsVirtualKeysAndSurvivesTheServerGoing) {
  auto poller = platform::open_x11_key_state_poller(display_);
  ASSERT_TRUE(poller) << poller.error();
  // A second listener of the same display shares the connection and sees the same keys.
  auto other = platform::open_x11_key_state_poller(display_);
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ((*poller)->pressed_keys(), platform::KeyList{});
  struct Case {
    std::string keys;
    platform::KeyList expect;
  } cases[] = {
      {"Super_L+Shift_L+Control_L+Alt_L+a", {vk::letter('A'), vk::kLWin, vk::kLShift, vk::kLControl, vk::kLMenu}},
      // For a right-hand modifier xdotool also holds the modifier's first key, the left one.
      {"Control_R", {vk::kLControl, vk::kRControl}},
      {"Shift_R", {vk::kLShift, vk::kRShift}},
      {"Alt_R", {vk::kLMenu, vk::kRMenu}},
      {"BackSpace+Up+F12+7", {vk::kBack, vk::kUp, vk::digit(7), vk::function_key(12)}},
      // xdotool turns Num Lock on to reach KP_7; the digit key is Numpad7 either way.
      {"KP_7+KP_Add+grave+bracketleft+apostrophe",
       {vk::kNumpad0 + 7, vk::kAdd, vk::kNumLock, vk::kOem3, vk::kOem4, vk::kOem7}},
      // Keypad Enter has a code of its own.
      {"KP_Enter", {vk::kNumpadEnter}},
      {"Return+KP_Enter", {vk::kReturn, vk::kNumpadEnter}},
  };
  auto reads = [](auto& p, const platform::KeyList& expect) {
    return eventually([&] { return p->pressed_keys().value_or(platform::KeyList{0}) == expect; });
  };
  for (const auto& c : cases) {
    xdotool({"keydown", c.keys});
    // Events arrive on the source's own thread: a waiting listener wakes for them.
    (*poller)->wait_for_change(std::chrono::seconds(60));
    EXPECT_TRUE(reads(*poller, c.expect)) << c.keys;
    EXPECT_TRUE(reads(*other, c.expect)) << c.keys;
    xdotool({"keyup", c.keys});
    EXPECT_TRUE(reads(*poller, platform::KeyList{})) << c.keys;
  }

  stop_xvfb();
  (*poller)->wait_for_change(std::chrono::seconds(60));  // the loss ends a wait as well
  EXPECT_EQ((*poller)->pressed_keys(), Result<platform::KeyList>(fail("X display connection lost")));
  EXPECT_EQ((*other)->pressed_keys(), Result<platform::KeyList>(fail("X display connection lost")));
}

TEST_F(X11PollerTest, ShortcutFiresThroughTheX11Poller) {
  kelvane::testing::LogCapture logs;
  kelvane::testing::FakeApp app;
  auto target = std::make_shared<kelvane::testing::FakeShortcutTarget>();
  graph::GraphKeyboardManager m(app, target, opener());
  ASSERT_TRUE(m.register_shortcut("n1", "i1", "Ctrl+Shift+A", false));
  ASSERT_TRUE(m.start());
  xdotool({"keydown", "Control_L+Shift_L+a"});
  EXPECT_TRUE(eventually([&] { return target->count() == 1; }));
  xdotool({"keyup", "Control_L+Shift_L+a"});
  EXPECT_EQ(target->sent(), (std::vector<kelvane::testing::FakeShortcutTarget::Sent>{{"n1", "i1"}}));
  EXPECT_TRUE(logs.contains("Shortcut triggered: Shift+Ctrl+A (continuous: false)"));

  // Losing the server ends the listener with a line, not the process.
  stop_xvfb();
  EXPECT_TRUE(eventually([&] { return m.is_running() == Result<bool>(false); }));
  EXPECT_TRUE(eventually([&] { return logs.contains("[GraphKeyboardManager] Keyboard shortcut monitoring stopped"); }));
  EXPECT_TRUE(logs.contains("[GraphKeyboardManager] Keyboard state unavailable: X display connection lost"));
}

TEST(X11Poller, NoDisplayIsAnErrorNotAnExit) {
  auto r = platform::open_x11_key_state_poller(":65000");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot open X display \":65000\"");
}

}  // namespace

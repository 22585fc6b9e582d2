// A bound combination pressed on a real X server (Xvfb, keys from xdotool) moves its parameter.
#include <gtest/gtest.h>

#include "manual/manual_fixture.h"
#include "platform/keyboard/x11_key_state_poller.h"
#include "support/xvfb.h"

using namespace kelvane;
using kelvane::testing::eventually;

namespace {

class X11HotkeyTest : public kelvane::testing::ManualTest {
 protected:
  void SetUp() override {
    auto why = xvfb.start();
    ASSERT_TRUE(why.empty()) << why;
    open_poller = [d = xvfb.display()] { return platform::open_x11_key_state_poller(d); };
  }
  kelvane::testing::Xvfb xvfb;
};

TEST_F(X11HotkeyTest, PressedCombinationReachesThePageAsValueEvents) {
  auto id = create("KLVN_KEYS", 0, 1, 0, 0.25);
  // Step mode applies a combination once per press: a hold that outlasts the repeat interval on a
  // busy machine adds no update, so the count below is exact.
  change(id, [](manual::CustomParameterController& c) { c.control_mode = manual::ControlMode::Step; });
  ASSERT_TRUE(app().invoke("update_controller_keyboard_bindings",
                           {{"controllerId", id}, {"increaseKey", "Ctrl+a"}, {"valueBindings", {{{"key", "F5"}, {"value", 0.75}}}}}));
  EXPECT_TRUE(logs.contains(
      "[CustomParameterController] Updated keyboard bindings for 'KLVN_KEYS' - Increase: Some(\"Ctrl+a\"), Decrease: None, Value bindings: 1"));
  ASSERT_EQ(app().invoke("is_global_hotkeys_running"), CommandResult(OJson(true)));
  app().clear_emitted();

  // Held until seen: a tap shorter than one poll is no press, as on any polled keyboard.
  ASSERT_TRUE(xvfb.xdotool({"keydown", "Control_L+a"}));
  EXPECT_TRUE(eventually([&] { return !app().emitted("custom_parameter_value_updated").empty(); }));
  ASSERT_TRUE(xvfb.xdotool({"keyup", "a"}));
  ASSERT_TRUE(xvfb.xdotool({"keyup", "Control_L"}));
  ASSERT_TRUE(xvfb.xdotool({"keydown", "F5"}));
  EXPECT_TRUE(eventually([&] { return app().emitted("custom_parameter_value_updated").size() == 2; }));
  ASSERT_TRUE(xvfb.xdotool({"keyup", "F5"}));
  auto updates = app().emitted("custom_parameter_value_updated");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].payload, (Json{{"controller_id", id}, {"new_value", 0.25}, {"parameter_name", "KLVN_KEYS"}}));
  EXPECT_EQ(updates[1].payload["new_value"], 0.75);
  auto injected = app().emitted("mox_parameter_request");
  ASSERT_GE(injected.size(), 2u);
  EXPECT_EQ(injected[0].payload["data"]["parameter_values"][0]["value"], 0.25);
  EXPECT_EQ(injected[1].payload["data"]["parameter_values"][0]["value"], 0.75);

  // The server going away ends the hotkey thread with a line; the process carries on.
  xvfb.stop();
  EXPECT_TRUE(eventually([&] { return app().invoke("is_global_hotkeys_running") == CommandResult(OJson(false)); }));
  EXPECT_TRUE(logs.contains("[HotkeyManager] Keyboard state unavailable: X display connection lost"));
}

}  // namespace

/*
 * Tests the gamepad commands on top of GamepadFixture: call gives a command's answer as text, ok
 * gives it as JSON, requests lists the messages sent to the app, and state is the shared gamepad
 * state. Each test seeds pads through store or the scripted library, then checks the answers, the
 * log, the sent messages and the state. The last test starts monitoring twice and checks that
 * events arrive once.
 */
#include <gtest/gtest.h>

#include "gamepad_fixture.h"
#include "mox_parameters/controllers/gamepad/gamepad_parameters.h"
#include "support/eventually.h"

namespace kelvane::gamepad::test {
namespace {

using kelvane::testing::eventually;

class GamepadCommandsTest : public GamepadFixture {
 protected:
  // Writes under the state lock and replaces any pad with the same id.
  void store(GamepadData pad) {
    auto s = state->lock();
    (*s)->gamepads[pad.id] = std::move(pad);
  }
  static GamepadData pad(std::string id, bool connected = true) {
    GamepadData p;
    p.id = std::move(id);
    p.connected = connected;
    // An empty power info, which get_gamepad_data reports as null battery level and null charging.
    p.power_info = GamepadPowerInfo{};
    p.controller_type = ControllerType::XInput;
    return p;
  }
};

TEST(GamepadParameters, ValuesFollowTheTableByExactKey) {
  GamepadData p;
  p.buttons = {{"A", {true, 0.0f}}, {"B", {false, 0.7f}}, {"LT", {false, 0.5f}}, {"x", {true, 1.0f}}};
  p.axes = {{"LeftStickY", {-1.5f, "LeftStickY"}}};
  auto values = gamepad_parameter_values(p);
  ASSERT_EQ(values.size(), 20u);
  std::map<std::string, double> by_name;
  for (const auto& v : values) by_name[v.id] = v.value;
  EXPECT_EQ(by_name["KLVN_A"], 1.0);
  EXPECT_EQ(by_name["KLVN_B"], 0.0);
  EXPECT_EQ(by_name["KLVN_LT"], 0.5);
  EXPECT_EQ(by_name["KLVN_X"], 0.0);
  EXPECT_FLOAT_EQ(by_name["KLVN_LeftStick_Y"], -1.5);
  EXPECT_EQ(values[19].id, "KLVN_R3");
  EXPECT_EQ(gamepad_parameter_definitions()[12].min, -1.0);
}

TEST_F(GamepadCommandsTest, QueriesAndSelectionAnswerFromTheState) {
  EXPECT_EQ(call("get_gamepad_list"), "[]");
  EXPECT_EQ(call("set_selected_gamepad", {{"gamepadId", "0"}}), "error: Gamepad '0' not found");
  store(pad("xinput_0", false));
  EXPECT_EQ(call("get_gamepad_data", {{"gamepadId", "xinput_9"}}), "null");
  EXPECT_EQ(ok("get_gamepad_data", {{"gamepadId", "xinput_0"}})["powerInfo"],
            (Json{{"batteryLevel", nullptr}, {"isCharging", nullptr}}));
  EXPECT_TRUE(call("get_gamepad_data").starts_with("error: invalid args `gamepadId`"));

  EXPECT_EQ(call("set_selected_gamepad", {{"gamepadId", "xinput_0"}}), "null");
  // Ids are compared exactly, so a different case is not found.
  EXPECT_EQ(call("set_selected_gamepad", {{"gamepadId", "XINPUT_0"}}), "error: Gamepad 'XINPUT_0' not found");
  EXPECT_EQ((*state->lock())->selected_gamepad, "xinput_0");
  EXPECT_TRUE(log.contains("[Gamepad] Setting selected gamepad to: Some(\"xinput_0\")"));
  EXPECT_EQ(call("set_selected_gamepad", {{"gamepadId", nullptr}}), "null");
  EXPECT_TRUE(log.contains("[Gamepad] Setting selected gamepad to: None"));
  // The page's id is outside text: no control character or line separator reaches the log as it is.
  EXPECT_EQ(call("set_selected_gamepad", {{"gamepadId", "a\nb\x7f" "c\xc2\x85" "d\xe2\x80\xa8"}}),
            "error: Gamepad 'a\nb\x7f" "c\xc2\x85" "d\xe2\x80\xa8' not found");
  // Control and separator characters are escaped in the log, while the error answer keeps them
  // raw.
  EXPECT_TRUE(log.contains(R"([Gamepad] Setting selected gamepad to: Some("a\nb\u{7f}c\u{85}d\u{2028}"))"));
  // The failed selection leaves the selection empty, after the earlier null cleared it.
  EXPECT_FALSE((*state->lock())->selected_gamepad);

  // Once the state is poisoned, each command answers with the poison error.
  state->poison_for_test();
  for (const char* name : {"get_gamepad_list", "stop_gamepad_monitoring", "set_selected_gamepad"})
    EXPECT_EQ(call(name), "error: poisoned lock: another task failed inside") << name;
}

TEST_F(GamepadCommandsTest, InjectSendsAKnownPadOnceEvenWhenDisconnected) {
  EXPECT_EQ(call("inject_gamepad_parameters", {{"gamepadId", "7"}}), "error: Gamepad '7' not found");
  // An unknown pad sends nothing.
  EXPECT_TRUE(requests().empty());
  auto p = pad("7", false);
  p.buttons["RT"] = {true, 0.25f};
  store(p);
  EXPECT_EQ(call("inject_gamepad_parameters", {{"gamepadId", "7"}}), "null");
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["type"], "inject_parameter_values");
  EXPECT_FALSE(sent[0]["data"].contains("mode"));
  // RT's 0.25 is expected at entry 11 of the parameter table; no mode field is sent.
  EXPECT_EQ(sent[0]["data"]["parameter_values"][11]["value"], 0.25);
  // A failing emit is answered with its own error text.
  app.fail_all_emits("gone");
  EXPECT_EQ(call("inject_gamepad_parameters", {{"gamepadId", "7"}}), "error: gone");
}

TEST_F(GamepadCommandsTest, DeleteNamesAllTwentyInTableOrder) {
  // One request per parameter: 20 in all, in table order.
  EXPECT_EQ(call("delete_gamepad_parameters"), "null");
  auto sent = requests();
  ASSERT_EQ(sent.size(), 20u);
  EXPECT_EQ(sent[0]["data"]["parameter_name"], "KLVN_A");
  EXPECT_EQ(sent[19]["data"]["parameter_name"], "KLVN_R3");
}

TEST_F(GamepadCommandsTest, AStartWhoseLibraryFailsAnswersTheFailureAndClearsTheFlag) {
  library_error = "no joystick subsystem";
  EXPECT_EQ(call("start_gamepad_monitoring"), "error: Failed to initialize gamepad system: no joystick subsystem");
  // The flag set for the start is cleared again, and the success line is never logged.
  EXPECT_FALSE((*state->lock())->is_monitoring);
  EXPECT_FALSE(log.contains("[Gamepad] Gamepad monitoring started successfully"));
}

TEST_F(GamepadCommandsTest, ASecondStartReplacesTheRunningThreadSoQueueEventsArriveOnce) {
  library->set_pad(0, plain_pad());
  EXPECT_EQ(call("start_gamepad_monitoring"), "null");
  EXPECT_EQ(call("start_gamepad_monitoring_with_mox"), "null");
  // The first thread was ended and waited for before the second answered.
  EXPECT_TRUE(log.contains("Stopping gamepad monitoring"));
  ASSERT_TRUE(eventually([&] { return (*state->lock())->gamepads.contains("0"); }));
  EXPECT_EQ(call("set_selected_gamepad", {{"gamepadId", "0"}}), "null");
  library->change(0, [](ScriptedPad& p) { p.buttons[pg::PadButton::East] = {true, 1.0f}; });
  library->push(event(pg::PadEvent::Kind::ButtonPressed, 0, pg::PadButton::East));
  // The feed runs after the events of a cycle: once it has sent the press, that cycle is over.
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : requests())
      if (r["data"]["parameter_values"][1]["value"] == 1.0) return true;
    return false;
  }));
  EXPECT_EQ(call("stop_gamepad_monitoring"), "null");
  join_gamepad_monitor();
  // Exactly one button event means only one monitoring thread saw the press.
  EXPECT_EQ(payloads("gamepad-button-changed").size(), 1u);
  EXPECT_FALSE((*state->lock())->is_monitoring);
  EXPECT_EQ(ok("get_gamepad_list").size(), 1u);
}

}  // namespace
}  // namespace kelvane::gamepad::test

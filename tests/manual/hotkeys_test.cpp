#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "common/polling_thread.h"
#include "manual/manual_fixture.h"
#include "mox_parameters/controllers/manual/hotkey_combo.h"
#include "platform/keyboard/virtual_keys.h"

using namespace kelvane;
using namespace kelvane::manual;
namespace vk = kelvane::platform::vk;
using kelvane::testing::eventually;
using std::chrono::milliseconds;

namespace {

TEST(HotkeyCombo, NamesModifiersInByteOrderThenKeysInCodeOrder) {
  struct Case {
    platform::KeyList keys;
    std::string combo;
  } cases[] = {
      {{}, ""},
      {{vk::letter('A'), vk::kLShift, vk::kLControl}, "Ctrl+Shift+a"},
      {{vk::function_key(5), vk::kLControl, vk::kRMenu}, "Alt+Ctrl+F5"},
      {{vk::digit(1), vk::kLShift}, "Shift+1"},
      {{vk::letter('A'), vk::letter('S')}, "a+s"},
      {{vk::kEscape, vk::function_key(1)}, "Escape+F1"},
      {{vk::kSpace, vk::kLControl}, "Ctrl+ "},
      {{vk::kNumpadEnter}, "Enter"},
      {{vk::kReturn, vk::kNumpadEnter}, "Enter"},
      {{vk::kLShift, vk::kRShift}, "Shift"},
      {{vk::kLWin, vk::kLMenu}, "Alt+Meta"},
      {{vk::kNumpad0 + 3, vk::kDecimal, vk::kNumpadEqual, vk::function_key(20)}, "Numpad3+NumpadDecimal+F20+NumpadEquals"},
      {{vk::kOem3, vk::kOem4, vk::kOem5, vk::kOem6, vk::kOem7}, "`+[+\\+]+'"},
  };
  for (const auto& c : cases) {
    auto keys = c.keys;
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys_to_combo(keys), c.combo);
  }
  // Keys the hotkeys have no name for are not seen at all.
  EXPECT_EQ(hotkey_keys({vk::letter('A'), vk::kNumLock, vk::kPause, vk::kSnapshot, vk::kApps}),
            platform::KeyList{vk::letter('A')});
}

class HotkeyApplyTest : public kelvane::testing::ManualTest {
 protected:
  // The slot holds this manager, so creation starts it rather than one of its own.
  HotkeyApplyTest() { **slot->lock() = manager; }

  // A Default controller on 0..10 bound to a (up), z (down) and 1 (set 5).
  std::string bound(const std::string& name, ControlMode mode = ControlMode::Default) {
    auto id = create(name);
    change(id, [&](CustomParameterController& c) {
      c.control_mode = mode;
      c.keyboard_bindings = {"a", "z", std::vector<ValueBinding>{{"1", 5}, {"1", 7}}};
    });
    app().clear_emitted();
    return id;
  }
  // Feeds polls at chosen instants (ms since start); each entry holds those keys.
  void polls(std::vector<std::pair<int, platform::KeyList>> steps) {
    for (auto& [ms, keys] : steps) {
      HotkeyManager::handle_key_event(manager->core(), keys, previous, start + milliseconds(ms), kHotkeyRepeatInterval);
      previous = keys;
    }
  }
  std::vector<double> values_sent() {
    std::vector<double> out;
    for (const auto& e : app().emitted("custom_parameter_value_updated")) out.push_back(e.payload["new_value"]);
    return out;
  }

  std::shared_ptr<HotkeyManager> manager = std::make_shared<HotkeyManager>(app(), registry, keyboard->opener());
  platform::KeyList previous;
  Instant start{};
  static constexpr std::uint8_t A = vk::letter('A'), Z = vk::letter('Z'), ONE = vk::digit(1);
};

TEST_F(HotkeyApplyTest, PressAndHeldRepeatByModeWithinTheRange) {
  struct Case {
    ControlMode mode;
    double from;
    std::vector<std::pair<int, platform::KeyList>> polls;
    std::vector<double> sent;
  } cases[] = {
      // Applied at the press, at the first poll 100 ms on, then at that pace; never above the top.
      {ControlMode::Default, 7, {{0, {A}}, {16, {A}}, {99, {A}}, {100, {A}}, {150, {A}}, {200, {A}}, {300, {A}}}, {8, 9, 10, 10}},
      {ControlMode::Step, 7, {{0, {A}}, {100, {A}}, {200, {A}}, {216, {}}, {232, {A}}}, {8, 9}},
      // Value bindings act on the press only, in both modes; the first binding of a key wins.
      {ControlMode::Default, 0, {{0, {ONE}}, {100, {ONE}}, {200, {ONE}}}, {5}},
      // Steps clamp at both ends, also from outside the range.
      {ControlMode::Default, -3, {{0, {Z}}}, {0}},
      {ControlMode::Default, 12, {{0, {A}}}, {10}},
      // Adding a key is a new combination that binds nothing here; releasing it returns to "a", a new press.
      {ControlMode::Default, 0, {{0, {A}}, {16, {A, Z}}, {32, {A}}}, {1, 2}},
  };
  for (const auto& c : cases) {
    auto id = bound("KLVN_CASE", c.mode);
    change(id, [&](CustomParameterController& ctl) { ctl.current_value = c.from; });
    previous.clear();
    polls(c.polls);
    EXPECT_EQ(values_sent(), c.sent) << "from " << c.from;
    EXPECT_EQ(controller(id).current_value, c.sent.back());
    auto injected = app().emitted("mox_parameter_request");
    ASSERT_EQ(injected.size(), c.sent.size());
    EXPECT_EQ(injected.back().payload,
              (Json{{"type", "inject_parameter_values"},
                    {"data",
                     {{"face_found", false},
                      {"mode", "set"},
                      {"parameter_values", {{{"id", "KLVN_CASE"}, {"value", c.sent.back()}, {"weight", 1.0}}}}}}}));
    ASSERT_TRUE(app().invoke("delete_parameter_controller", {{"controllerId", id}}));
    polls({{1000, {}}});
  }
}

TEST_F(HotkeyApplyTest, ModifiersAloneNeverRepeatAndEqualKeysApplyBoth) {
  auto id = bound("KLVN_BOTH");
  change(id, [](CustomParameterController& c) {
    c.current_value = 4;
    c.keyboard_bindings = {"Ctrl", "Ctrl", std::nullopt};
  });
  polls({{0, {vk::kLControl}}, {200, {vk::kLControl}}, {400, {vk::kLControl}}});
  // Both from the old value, increase first; the decrease is what stays.
  EXPECT_EQ(values_sent(), (std::vector<double>{5, 3}));
  EXPECT_EQ(controller(id).current_value, 3);
  EXPECT_TRUE(logs.contains("[HotkeyManager] increase 'KLVN_BOTH' -> 5 (combo: Ctrl)"));
  EXPECT_TRUE(logs.contains("[HotkeyManager] decrease 'KLVN_BOTH' -> 3 (combo: Ctrl)"));
}

TEST_F(HotkeyApplyTest, ConditionsGateInactiveIgnoresAndNothingUnboundIsLogged) {
  auto gated = bound("KLVN_GATED");
  auto off = bound("KLVN_OFF");
  auto mode = create("KLVN_MODE");
  change(gated, [](CustomParameterController& c) {
    c.conditional_settings = {true, {{"c", "KLVN_MODE", ConditionOperator::Equal, 1}}, LogicalOperator::And};
  });
  change(off, [](CustomParameterController& c) { c.is_active = false; });
  app().clear_emitted();
  polls({{0, {ONE}}, {16, {}}});
  // Not met: the value stays, both events still carry it.
  EXPECT_EQ(values_sent(), (std::vector<double>{0}));
  EXPECT_EQ(controller(gated).current_value, 0);
  EXPECT_EQ(controller(off).current_value, 0);
  EXPECT_TRUE(logs.contains("[HotkeyManager] Conditions not met for '" + gated + "' - ignoring set to 5 request (combo: 1)"));
  change(mode, [](CustomParameterController& c) { c.current_value = 1; });
  polls({{32, {ONE}}, {48, {}}});
  EXPECT_EQ(controller(gated).current_value, 5);
  EXPECT_TRUE(logs.contains("[HotkeyManager] set to 5 'KLVN_GATED' -> 5 (combo: 1)"));

  auto lines = logs.out().size() + logs.err().size();
  polls({{64, {vk::letter('Q'), vk::kLControl}}, {80, {}}});
  EXPECT_EQ(logs.out().size() + logs.err().size(), lines) << "an unbound combination was logged";

  // A broken registry is said once, without any keys.
  registry->poison_for_test();
  polls({{100, {vk::letter('Q')}}, {116, {}}, {132, {A}}, {250, {A}}});
  EXPECT_EQ(logs.err(), (std::vector<std::string>{
                            "[HotkeyManager] Error handling key combos: poisoned lock: another task failed inside"}));
}

TEST_F(HotkeyApplyTest, FailedInjectDropsTheRestOfTheCombination) {
  bound("KLVN_ONE");
  bound("KLVN_TWO");
  app().fail_all_emits("bridge closed");
  polls({{0, {A}}, {16, {}}});
  EXPECT_EQ(logs.err(), (std::vector<std::string>{"[HotkeyManager] Error handling key combo press 'a': bridge closed"}));
  app().fail_all_emits(std::nullopt);
}

// Deletes `victim` from the registry while the first inject of a combination goes out: between the
// two passes for every update that comes after it.
class DeletingApp : public kelvane::testing::FakeApp {
 public:
  Result<void> emit_json(std::string_view event, const OJson& payload) override {
    if (event == "mox_parameter_request" && registry)
      if (auto s = std::exchange(registry, nullptr)->lock()) (*s)->controllers.erase(victim);
    return FakeApp::emit_json(event, payload);
  }
  std::shared_ptr<SharedControllerState> registry;
  std::string victim;
};

TEST(HotkeyApply, AControllerRemovedBetweenThePassesGetsNoEvents) {
  auto registry = std::make_shared<SharedControllerState>();
  for (std::string id : {"one", "two"}) {
    CustomParameterController c;
    c.id = c.name = id;
    c.parameter_name = "KLVN_" + id;
    c.max_value = 10;
    c.step_size = 1;
    c.is_active = true;
    c.keyboard_bindings.increase_key = "a";
    (*registry->lock())->controllers[id] = c;
  }
  // Whichever comes first in the registry's order goes out; the other one is gone by then.
  std::string first = (*registry->lock())->controllers.begin()->first;
  DeletingApp app;
  app.registry = registry;
  app.victim = first == "one" ? "two" : "one";
  auto keyboard = platform::FakeKeyboard::create();
  HotkeyManager manager(app, registry, keyboard->opener());
  ASSERT_TRUE(HotkeyManager::handle_combo(manager.core(), "a", true));
  auto updates = app.emitted("custom_parameter_value_updated");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].payload["controller_id"], first);
  EXPECT_EQ(app.emitted("mox_parameter_request").size(), 1u);
}

TEST_F(HotkeyApplyTest, ThreadAppliesKeysSleepsWhenIdleAndEndsOnStopOrLoss) {
  keyboard->set_event_driven(true);
  auto id = bound("KLVN_LIVE");
  ASSERT_TRUE(manager->start());
  ASSERT_TRUE(manager->start());  // running: nothing more
  EXPECT_TRUE(manager->is_running());
  ASSERT_TRUE(eventually([&] { return keyboard->reads() > 0; }));
  EXPECT_FALSE(keyboard->wait_reads(1, milliseconds(60))) << "an idle hotkey thread still polls";
  keyboard->press({ONE});
  EXPECT_TRUE(eventually([&] { return controller(id).current_value == 5; }));
  keyboard->release_all();
  ASSERT_TRUE(manager->stop());
  EXPECT_FALSE(manager->is_running());
  EXPECT_TRUE(eventually([&] { return logs.contains("[HotkeyManager] Global hotkey monitoring stopped"); }));

  // Restarted at once: the old thread never polls beside the new one.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(manager->stop());
  }
  ASSERT_TRUE(manager->start());
  EXPECT_TRUE(eventually([&] {
    auto out = logs.out();
    return std::count(out.begin(), out.end(), "[HotkeyManager] Global hotkey monitoring stopped") == 11;
  }));
  keyboard->press({A});
  EXPECT_TRUE(eventually([&] { return controller(id).current_value >= 6; }));
  keyboard->release_all();

  keyboard->fail_reads("X display connection lost");
  EXPECT_TRUE(eventually([&] { return !manager->is_running(); }));
  EXPECT_TRUE(eventually([&] { return logs.contains("[HotkeyManager] Keyboard state unavailable: X display connection lost"); }));
  keyboard->fail_reads(std::nullopt);
  keyboard->fail_open("cannot open X display: DISPLAY is not set");
  EXPECT_EQ(manager->start(), Result<void>(fail("cannot open X display: DISPLAY is not set")));
  EXPECT_FALSE(manager->is_running());
}

// In a child process: the program's end joins a hotkey thread asleep until the next key. The alarm
// turns a thread that never wakes into a failure instead of a hung suite.
using HotkeyApplyDeathTest = HotkeyApplyTest;

TEST_F(HotkeyApplyDeathTest, TheEndOfTheProcessWakesAnIdleThread) {
  EXPECT_EXIT(
      {
        alarm(60);
        keyboard->set_event_driven(true);
        if (!manager->start() || !keyboard->wait_total_reads(1)) std::_Exit(2);
        PollingThread::join_all();
        std::_Exit(logs.contains("[HotkeyManager] Global hotkey monitoring stopped") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

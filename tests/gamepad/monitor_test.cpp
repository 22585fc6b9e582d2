/*
 * Drives a GamepadMonitor by hand over the fixture's scripted library and fake XInput and checks
 * what each cycle emits, stores in the shared state and, when feeding, sends as parameter
 * requests. A test calls initial_scan once, which records every pad and emits one list change,
 * then calls run_cycle repeatedly; it returns false once the monitor should end. Between cycles
 * the tests change the fakes' state, push library events or edit the shared state under its lock.
 * They then read back emitted payloads, stored records, pause() and the captured log.
 */
#include <gtest/gtest.h>

#include "gamepad_fixture.h"
#include <functional>
#include <future>
#include <map>

#include "mox_parameters/controllers/gamepad/gamepad_parameters.h"
#include "mox_parameters/controllers/gamepad/xinput_reader.h"

namespace kelvane::gamepad::test {
namespace {

using K = pg::PadEvent::Kind;

class MonitorTest : public GamepadFixture {
 protected:
  // Written under the lock, so the next cycle reads the new selection.
  void select(std::optional<std::string> id) {
    auto s = state->lock();
    (*s)->selected_gamepad = std::move(id);
  }
  // Library pad 0, selected, under a feeding monitor that has scanned it.
  GamepadMonitor feeding_selected_pad() {
    library->set_pad(0, plain_pad());
    select("0");
    auto m = monitor(true);
    // EXPECT rather than ASSERT, since ASSERT's early return only works in a function that returns
    // void.
    EXPECT_TRUE(m.initial_scan());
    return m;
  }
};

TEST_F(MonitorTest, InitialScanTakesXInputSlotsAndLibraryPadsButLeavesXboxNamedPadsToXInput) {
  xinput->plug(0);
  xinput->set_state(0, {pg::kButtonA, 0, 0, 0, 0, 0, 0});
  // Library pad 1 carries a name the monitor leaves to XInput, so only xinput_0 and library pad 0
  // end up stored.
  library->set_pad(0, plain_pad());
  library->set_pad(1, plain_pad("XBOX 360 Controller"));
  auto m = monitor();
  ASSERT_TRUE(m.initial_scan());

  auto s = state->lock();
  EXPECT_EQ((*s)->gamepads.size(), 2u);
  EXPECT_TRUE((*s)->gamepads.at("xinput_0").buttons.at("A").pressed);
  // 19 buttons although plain_pad scripts four: the record carries a full button set whatever the
  // pad reports.
  EXPECT_EQ((*s)->gamepads.at("0").buttons.size(), 19u);
  // Wired power comes out as a full battery that is not charging.
  EXPECT_EQ(rec::write(list_entry((*s)->gamepads.at("0")))["powerInfo"],
            OJson::parse(R"({"batteryLevel":100.0,"isCharging":false})"));
  EXPECT_FALSE((*s)->gamepads.contains("1"));
  // One list change from the scan, listing both pads.
  ASSERT_EQ(payloads("gamepad-list-changed").size(), 1u);
  EXPECT_EQ(payloads("gamepad-list-changed")[0].size(), 2u);
  EXPECT_TRUE(log.contains("Skipping Xbox controller 'XBOX 360 Controller' - already handled by XInput"));
  EXPECT_TRUE(log.contains("Initial scan found 2 gamepads"));
}

TEST_F(MonitorTest, InitialScanWithoutPadsSaysSoAndListsNothing) {
  auto m = monitor();
  ASSERT_TRUE(m.initial_scan());
  EXPECT_TRUE(log.contains("Initial scan found 0 gamepads"));
  EXPECT_TRUE(log.contains("No gamepads detected initially. Waiting for connections..."));
  // The scan's single list change is an empty array rather than being left out.
  EXPECT_EQ(payloads("gamepad-list-changed"), std::vector<Json>{Json::array()});
}

TEST_F(MonitorTest, LibraryButtonEventsUseTheirThresholdsAndIgnoreWhatHasNoRecordEntry) {
  library->set_pad(0, plain_pad());
  auto m = monitor();
  ASSERT_TRUE(m.initial_scan());
  struct Case {
    pg::PadEvent event;
    std::optional<Json> expected;
  };
  // A trigger counts as pressed only above 0.05 and a face button only above 0.5: 0.05 gives false
  // and 0.051 true, 0.5 false and 0.51 true. A repeat, an event for pad 7 (never set), the Unknown
  // button and a DPadX axis event emit nothing.
  const Case cases[] = {
      {event(K::ButtonChanged, 0, pg::PadButton::LeftTrigger, 0.05f), Json{{"button", "LT"}, {"gamepadId", "0"}, {"pressed", false}, {"value", 0.05}}},
      {event(K::ButtonChanged, 0, pg::PadButton::LeftTrigger, 0.051f), Json{{"button", "LT"}, {"gamepadId", "0"}, {"pressed", true}, {"value", 0.051}}},
      {event(K::ButtonChanged, 0, pg::PadButton::South, 0.5f), Json{{"button", "A"}, {"gamepadId", "0"}, {"pressed", false}, {"value", 0.5}}},
      {event(K::ButtonChanged, 0, pg::PadButton::South, 0.51f), Json{{"button", "A"}, {"gamepadId", "0"}, {"pressed", true}, {"value", 0.51}}},
      {event(K::ButtonPressed, 0, pg::PadButton::Mode), Json{{"button", "Mode"}, {"gamepadId", "0"}, {"pressed", true}, {"value", 1.0}}},
      {event(K::ButtonRepeated, 0, pg::PadButton::South), std::nullopt},
      {event(K::ButtonPressed, 7, pg::PadButton::South), std::nullopt},
      {event(K::ButtonPressed, 0, pg::PadButton::Unknown), std::nullopt},
      {event(K::AxisChanged, 0, pg::PadButton::Unknown, 1.0f, pg::PadAxis::DPadX), std::nullopt},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so changed holds only this cycle's emits.
    app.clear_emitted();
    // The library's own state follows its events, as the poll later reads it.
    if (c.expected)
      library->change(0, [&](ScriptedPad& p) {
        // Mode has no scripted entry, so that case changes no library state and only the event
        // reports it.
        if (auto b = p.buttons.find(c.event.button); b != p.buttons.end())
          b->second = {(*c.expected)["pressed"].get<bool>(), c.event.value};
      });
    library->push(c.event);
    ASSERT_TRUE(m.run_cycle());
    auto changed = payloads("gamepad-button-changed");
    if (c.expected) {
      ASSERT_EQ(changed.size(), 1u) << c.expected->dump();
      EXPECT_EQ(changed[0], *c.expected);
    } else {
      // The message is built only when the check fails, and changed[0] exists then.
      EXPECT_TRUE(changed.empty()) << changed[0].dump();
      EXPECT_TRUE(payloads("gamepad-axis-changed").empty());
    }
  }
  // Mode is logged as a system button as well as emitted.
  EXPECT_TRUE(log.contains("System button pressed: Mode"));
}

TEST_F(MonitorTest, XInputDriftIsStoredSilentlyWhileThePollAddsItUp) {
  xinput->plug(0);
  xinput->set_state(0, {});
  library->set_pad(0, plain_pad());
  auto m = monitor();
  ASSERT_TRUE(m.initial_scan());
  // 7849 + 125 is 0.005 past the dead zone per step.
  for (int step = 1; step <= 4; ++step) {
    xinput->set_state(0, {0, 0, 0, static_cast<std::int16_t>(7849 + 125 * step), 0, 0, 0});
    // The library axis moves 0.005 per cycle and the XInput stick moves 125 raw; only the third
    // cycle, 0.015 away from the last emitted 0, emits, and the fourth, 0.005 past that, does not.
    library->change(0, [&](ScriptedPad& p) { p.axes[pg::PadAxis::LeftStickX] = 0.005f * static_cast<float>(step); });
    ASSERT_TRUE(m.run_cycle());
  }
  auto axes = payloads("gamepad-axis-changed");
  ASSERT_EQ(axes.size(), 1u);
  EXPECT_EQ(axes[0]["gamepadId"], "0");
  EXPECT_NEAR(axes[0]["value"].get<double>(), 0.015, 1e-6);
  // The slot's record stores 500 raw past the dead zone as 500/24918 even though it emitted no
  // axis event.
  EXPECT_NEAR(record("xinput_0").axes.at("LeftStickX").value, 500.0f / 24918.0f, 1e-6);
}

TEST_F(MonitorTest, LibraryPadsComeAndGoThroughTheirEvents) {
  auto m = monitor();
  ASSERT_TRUE(m.initial_scan());
  app.clear_emitted();
  library->set_pad(3, plain_pad());
  // A pad named as an XInput device is not announced when it connects, yet its disconnect is still
  // emitted.
  library->set_pad(4, plain_pad("Xinput Wireless"));
  library->push(event(K::Connected, 3));
  library->push(event(K::Connected, 4));
  ASSERT_TRUE(m.run_cycle());
  ASSERT_EQ(payloads("gamepad-connected").size(), 1u);
  EXPECT_EQ(payloads("gamepad-connected")[0]["id"], "3");
  // The list after both connects holds only pad 3.
  EXPECT_EQ(payloads("gamepad-list-changed").back().size(), 1u);

  library->remove_pad(3);
  library->push(event(K::Disconnected, 3));
  library->push(event(K::Disconnected, 4));
  ASSERT_TRUE(m.run_cycle());
  EXPECT_EQ(payloads("gamepad-disconnected"), (std::vector<Json>{"3", "4"}));
  EXPECT_EQ(payloads("gamepad-list-changed").back(), Json::array());
}

TEST_F(MonitorTest, AnXInputPadThatStopsAnsweringIsDisconnectedAndFoundAgainByTheRescan) {
  xinput->plug(1);
  xinput->set_state(1, {pg::kButtonA, 0, 0, 0, 0, 0, 0});
  {
    auto s = state->lock();
    (*s)->selected_gamepad = "xinput_1";
  }
  auto m = monitor(true);
  ASSERT_TRUE(m.initial_scan());
  ASSERT_TRUE(m.run_cycle());
  // With the slot selected and feeding, each cycle sends one request.
  EXPECT_EQ(requests().size(), 1u);

  xinput->unplug(1);
  app.clear_emitted();
  // A slot that fails its read is marked disconnected but stays in the list, and the feed stops
  // sending for it.
  ASSERT_TRUE(m.run_cycle());
  EXPECT_EQ(payloads("gamepad-disconnected"), std::vector<Json>{"xinput_1"});
  EXPECT_EQ(payloads("gamepad-list-changed").back()[0]["isConnected"], false);
  EXPECT_TRUE(requests().empty());

  xinput->plug(1);
  xinput->set_state(1, {});
  // Slots are checked again only every kRescanCycles cycles; after that many the pad reconnects
  // and the feed resumes.
  for (int i = 0; i < kRescanCycles; ++i) ASSERT_TRUE(m.run_cycle());
  ASSERT_EQ(payloads("gamepad-connected").size(), 1u);
  EXPECT_EQ(payloads("gamepad-connected")[0]["id"], "xinput_1");
  EXPECT_TRUE(record("xinput_1").connected);
  EXPECT_FALSE(requests().empty());
}

TEST_F(MonitorTest, TheFeedSendsTheSelectedConnectedPadEveryCycle) {
  library->set_pad(0, plain_pad());
  library->change(0, [](ScriptedPad& p) { p.buttons[pg::PadButton::South] = {true, 1.0f}; });
  auto m = monitor(true);
  ASSERT_TRUE(m.initial_scan());
  ASSERT_TRUE(m.run_cycle());
  EXPECT_TRUE(requests().empty());  // nothing selected yet

  {
    auto s = state->lock();
    (*s)->selected_gamepad = "0";
  }
  ASSERT_TRUE(m.run_cycle());
  // Two cycles with no change still give two requests, one per cycle.
  ASSERT_TRUE(m.run_cycle());
  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["type"], "inject_parameter_data");
  EXPECT_EQ(sent[0]["data"]["mode"], "set");
  EXPECT_EQ(sent[0]["data"]["face_found"], false);
  // 20 values per request, starting with KLVN_A at 1 while South is held; face_found and weight
  // are null in each entry.
  ASSERT_EQ(sent[0]["data"]["parameter_values"].size(), 20u);
  EXPECT_EQ(sent[0]["data"]["parameter_values"][0],
            (Json{{"face_found", nullptr}, {"id", "KLVN_A"}, {"value", 1.0}, {"weight", nullptr}}));
}

TEST_F(MonitorTest, EachFeedRequestIsTheOneTheRecordGivesAtThatCycle) {
  auto m = feeding_selected_pad();
  const std::vector<std::string> ids = {
      "KLVN_A",     "KLVN_B",      "KLVN_X",           "KLVN_Y",           "KLVN_DPad_Up",      "KLVN_DPad_Down",
      "KLVN_DPad_Left", "KLVN_DPad_Right", "KLVN_LB",   "KLVN_RB",          "KLVN_LT",           "KLVN_RT",
      "KLVN_LeftStick_X", "KLVN_LeftStick_Y", "KLVN_RightStick_X", "KLVN_RightStick_Y", "KLVN_Start", "KLVN_Select",
      "KLVN_L3",    "KLVN_R3"};
  // The pad changes as a library reports it (its state, then the event) before one cycle, or not at
  // all; each request carries the pad's values of that cycle: the values that are not 0 are listed.
  struct Step {
    std::function<void()> change;
    std::map<std::string, double> values;
  };
  // The state is changed before the event is pushed, as a library would have it by the time its
  // event is read.
  auto press = [&](bool down) {
    library->change(0, [&](ScriptedPad& p) { p.buttons[pg::PadButton::South] = {down, down ? 1.0f : 0.0f}; });
    library->push(event(down ? K::ButtonPressed : K::ButtonReleased, 0, pg::PadButton::South));
  };
  auto stick = [&](pg::PadAxis axis, float v) {
    library->change(0, [&](ScriptedPad& p) { p.axes[axis] = v; });
    library->push(event(K::AxisChanged, 0, pg::PadButton::Unknown, v, axis));
  };
  // The sixth step changes only the state, without an event, and LeftStick_Y 0.25 still shows in
  // that cycle's request, so the feed reads the polled state.
  const Step steps[] = {
      {[] {}, {}},
      {[&] { press(true); }, {{"KLVN_A", 1.0}}},
      {[] {}, {{"KLVN_A", 1.0}}},
      {[&] { stick(pg::PadAxis::LeftStickX, -0.5f); }, {{"KLVN_A", 1.0}, {"KLVN_LeftStick_X", -0.5}}},
      {[&] { press(false); }, {{"KLVN_LeftStick_X", -0.5}}},
      // A change the library only shows in its state, without an event.
      {[&] { library->change(0, [](ScriptedPad& p) { p.axes[pg::PadAxis::LeftStickY] = 0.25f; }); },
       {{"KLVN_LeftStick_X", -0.5}, {"KLVN_LeftStick_Y", 0.25}}},
      {[] {}, {{"KLVN_LeftStick_X", -0.5}, {"KLVN_LeftStick_Y", 0.25}}},
      {[&] { stick(pg::PadAxis::LeftStickX, 0.0f); }, {{"KLVN_LeftStick_Y", 0.25}}},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    steps[i].change();
    // The step's change emits nothing by itself; clearing after it leaves only this cycle's
    // request.
    app.clear_emitted();
    ASSERT_TRUE(m.run_cycle());
    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u) << i;
    EXPECT_EQ(sent[0]["type"], "inject_parameter_data") << i;
    EXPECT_EQ(sent[0]["data"]["mode"], "set") << i;
    EXPECT_EQ(sent[0]["data"]["face_found"], false) << i;
    // Every id appears in every request, in the order of ids, with 0 where the step lists no
    // value.
    Json expected = Json::array();
    for (const auto& id : ids) {
      auto v = steps[i].values.find(id);
      expected.push_back({{"face_found", nullptr}, {"id", id}, {"value", v == steps[i].values.end() ? 0.0 : v->second},
                          {"weight", nullptr}});
    }
    EXPECT_EQ(sent[0]["data"]["parameter_values"], expected) << i;
  }
}

// Cycles run until the monitor has been quiet for kBusyCycles; then `wake` runs and the cycles after it
// show whether it brought back the short pause for as long.
TEST_F(MonitorTest, TheShortPauseLastsWhileThePadsChangeOrTheFeedSends) {
  using Wake = std::function<void(ScriptedPadLibrary&, FakeXInput&)>;
  struct Case {
    const char* what;
    bool feed;
    bool select;
    Wake wake;
    bool short_pause;
  };
  const Wake none = [](ScriptedPadLibrary&, FakeXInput&) {};
  // short_pause says whether the wake brings back kCycleSleep; a selection without the feed, or
  // the feed without a selection, leaves the quiet pause.
  const Case cases[] = {
      {"nothing", false, false, none, false},
      {"a library event", false, false,
       [](ScriptedPadLibrary& pads, FakeXInput&) { pads.push(event(K::ButtonPressed, 0, pg::PadButton::South)); },
       true},
      {"a polled library change", false, false,
       [](ScriptedPadLibrary& pads, FakeXInput&) {
         pads.change(0, [](ScriptedPad& p) { p.axes[pg::PadAxis::LeftStickX] = 0.5f; });
       },
       true},
      {"an XInput change", false, false,
       [](ScriptedPadLibrary&, FakeXInput& slots) {
         slots.set_state(0, {pg::kButtonA, 0, 0, 0, 0, 0, 0});
       },
       true},
      {"an XInput unplug", false, false, [](ScriptedPadLibrary&, FakeXInput& slots) { slots.unplug(0); }, true},
      {"a selection without the feed", false, true, none, false},
      {"the feed without a selection", true, false, none, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh fakes for each case, so one case's events and changes don't reach the next; monitor()
    // and the factories read these members when called.
    library = std::make_shared<ScriptedPadLibrary>();
    xinput = std::make_shared<FakeXInput>();
    library->set_pad(0, plain_pad());
    xinput->plug(0);
    xinput->set_state(0, {});
    // Cleared so the previous case's selection doesn't keep a feed busy.
    select(std::nullopt);
    auto m = monitor(c.feed);
    ASSERT_TRUE(m.initial_scan());
    // The scan counts as activity: kBusyCycles short pauses follow it, then the next cycle turns
    // quiet.
    for (int i = 0; i < kBusyCycles; ++i) {
      ASSERT_TRUE(m.run_cycle());
      ASSERT_EQ(m.pause(), kCycleSleep) << i;
    }
    ASSERT_TRUE(m.run_cycle());
    ASSERT_EQ(m.pause(), kQuietSleep);

    if (c.select) select("0");
    c.wake(*library, *xinput);
    // <= runs kBusyCycles + 1 cycles: the one that sees the change and the kBusyCycles after it
    // keep the short pause.
    for (int i = 0; i <= kBusyCycles; ++i) {
      ASSERT_TRUE(m.run_cycle());
      ASSERT_EQ(m.pause(), c.short_pause ? kCycleSleep : kQuietSleep) << i;
    }
    ASSERT_TRUE(m.run_cycle());
    EXPECT_EQ(m.pause(), kQuietSleep);
  }
}

TEST_F(MonitorTest, TheFeedOfAConnectedSelectedPadKeepsTheShortPauseAndItsSendsWithoutChanges) {
  auto m = feeding_selected_pad();
  for (int i = 0; i < 3 * kBusyCycles; ++i) {
    ASSERT_TRUE(m.run_cycle());
    ASSERT_EQ(m.pause(), kCycleSleep) << i;
  }
  // Every cycle sent a request though the pad never changed.
  EXPECT_EQ(requests().size(), 3u * kBusyCycles);

  // Once the pad goes, the feed has nothing to send and the quiet pause comes back.
  library->remove_pad(0);
  library->push(event(K::Disconnected, 0));
  // The cycle that handles the disconnect and the kBusyCycles after it still pause briefly, as
  // after any change.
  for (int i = 0; i <= kBusyCycles; ++i) {
    ASSERT_TRUE(m.run_cycle());
    ASSERT_EQ(m.pause(), kCycleSleep) << i;
  }
  ASSERT_TRUE(m.run_cycle());
  EXPECT_EQ(m.pause(), kQuietSleep);
}

TEST_F(MonitorTest, QuietPausesStillRescanTheXInputSlotsAboutOnceASecond) {
  auto m = monitor();
  ASSERT_TRUE(m.initial_scan());
  while (m.pause() != kQuietSleep) ASSERT_TRUE(m.run_cycle());
  xinput->plug(2);
  xinput->set_state(2, {});
  // Each quiet cycle counts kQuietCycleWeight towards the rescan, so kRescanCycles /
  // kQuietCycleWeight of them reach it.
  for (int i = 0; i < kRescanCycles / kQuietCycleWeight; ++i) ASSERT_TRUE(m.run_cycle());
  ASSERT_EQ(payloads("gamepad-connected").size(), 1u);
  EXPECT_EQ(payloads("gamepad-connected")[0]["id"], "xinput_2");
}

// Passes every emit on to the fixture's application, and notes the events sent while the state's lock
// was held (asked from another thread, as a command would find it).
class LockProbeApp : public AppHandle {
 public:
  LockProbeApp(AppHandle& to, SharedGamepadState& state) : to_(to), state_(state) {}
  Result<void> emit_json(std::string_view event, const OJson& payload) override {
    // The lock is tried from a new thread, as a command would; a failed try then means the
    // emitting thread holds it at this emit.
    bool free = std::async(std::launch::async, [this] {
                  auto guard = state_.try_lock();
                  return guard && guard->has_value();
                }).get();
    // Only the event's name is kept; the emit still goes through to the application.
    if (!free) held.emplace_back(event);
    return to_.emit_json(event, payload);
  }
  StateRegistry& states() override { return to_.states(); }

  std::vector<std::string> held;

 private:
  AppHandle& to_;
  SharedGamepadState& state_;
};

TEST_F(MonitorTest, NoEventIsEmittedWhileTheStateIsLocked) {
  LockProbeApp probe(app, *state);
  xinput->plug(0);
  xinput->set_state(0, {});
  library->set_pad(0, plain_pad());
  {
    auto s = state->lock();
    (*s)->is_monitoring = true;
    (*s)->selected_gamepad = "0";
  }
  // Built by hand so every emit of this monitor passes through the probe.
  GamepadMonitor m(probe, state, true, (*state->lock())->generation, library, xinput);
  ASSERT_TRUE(m.initial_scan());
  // Each step takes a different emit path: an XInput change, library button and axis events, a
  // polled library change, an unplug, a connect and a disconnect.
  const std::function<void()> steps[] = {
      [&] { xinput->set_state(0, {pg::kButtonA, 255, 0, 32767, 0, 0, 0}); },
      [&] { library->push(event(K::ButtonPressed, 0, pg::PadButton::East)); },
      [&] { library->push(event(K::AxisChanged, 0, pg::PadButton::Unknown, 0.5f, pg::PadAxis::LeftStickY)); },
      [&] { library->change(0, [](ScriptedPad& p) { p.axes[pg::PadAxis::LeftStickX] = -0.5f; }); },
      [&] { xinput->unplug(0); },
      [&] {
        library->set_pad(5, plain_pad());
        library->push(event(K::Connected, 5));
      },
      [&] {
        library->remove_pad(5);
        library->push(event(K::Disconnected, 5));
      },
  };
  for (const auto& step : steps) {
    step();
    ASSERT_TRUE(m.run_cycle());
  }
  // Each kind must have been emitted at least once, or an empty held list would prove nothing.
  for (const char* kind : {"gamepad-button-changed", "gamepad-axis-changed", "gamepad-connected", "gamepad-disconnected",
                           "gamepad-list-changed", "mox_parameter_request"})
    EXPECT_FALSE(payloads(kind).empty()) << kind;
  EXPECT_EQ(probe.held, std::vector<std::string>{});
}

TEST_F(MonitorTest, AFailedXInputChangeEmitWarnsAndTheUpdateGoesOn) {
  xinput->plug(0);
  xinput->set_state(0, {});
  auto m = monitor();
  ASSERT_TRUE(m.initial_scan());
  xinput->set_state(0, {pg::kButtonB, 255, 0, 32767, 0, 0, 0});
  // From here on every emit fails with the text closed.
  app.fail_all_emits("closed");
  ASSERT_TRUE(m.run_cycle());
  EXPECT_TRUE(log.contains("Warning: Failed to emit button change event: closed"));
  EXPECT_TRUE(log.contains("Warning: Failed to emit axis change event: closed"));
  EXPECT_EQ(app.emit_attempts(), 4u);  // the list, then B, LT and LeftStickX
  // The stored record is updated even though its emits failed.
  EXPECT_TRUE(record("xinput_0").buttons.at("B").pressed);
}

TEST_F(MonitorTest, ACycleEndsTheThreadOnceStoppedOrSupersededOrPoisoned) {
  // 0 clears is_monitoring, 1 moves the generation past the one monitor() read, and 2 poisons the
  // state's lock; each makes the next cycle return false.
  for (auto end : {0, 1, 2}) {
    auto m = monitor();
    ASSERT_TRUE(m.initial_scan());
    ASSERT_TRUE(m.run_cycle());
    {
      auto s = state->lock();
      if (end == 0) (*s)->is_monitoring = false;
      if (end == 1) ++(*s)->generation;
    }
    if (end == 2) state->poison_for_test();
    EXPECT_FALSE(m.run_cycle()) << end;
  }
  EXPECT_TRUE(log.contains("Stopping gamepad monitoring"));
}

}  // namespace
}  // namespace kelvane::gamepad::test

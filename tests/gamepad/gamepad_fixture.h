/*
 * Builds the test base: the constructor registers the gamepad commands, puts the shared gamepad
 * state in the application's registry, and registers a backends object whose two factories hand
 * out the fixture's scripted library and fake XInput. Every monitor and command in a test
 * therefore works on the same fakes and the same state. monitor() sets the monitoring flag and
 * reads the current generation under one lock, then builds a GamepadMonitor bound to that
 * generation, so a later change to either makes that monitor's cycles stop. payloads() and
 * record() read back what a cycle emitted and what it stored.
 */
#pragma once
// The gamepad commands and a monitor over scripted pads, wired into the parameter core's fake
// application. Cycles are driven by hand; the command tests that start the real thread stop it and
// wait for it before the application goes.
#include <gtest/gtest.h>

#include "fakes/gamepad/scripted_pads.h"
#include "mox_parameters/controllers/gamepad/gamepad_commands.h"
#include "mox_parameters/controllers/gamepad/gamepad_manager.h"
#include "mox_parameters/mox_fixture.h"
#include "support/log_capture.h"

namespace kelvane::gamepad::test {

namespace pg = platform::gamepad;
using kelvane::testing::FakeXInput;
using kelvane::testing::ScriptedPad;
using kelvane::testing::ScriptedPadLibrary;

class GamepadFixture : public mox::test::MoxFixture {
 protected:
  GamepadFixture() {
    register_commands(app.commands);
    app.registry.manage(state);
    // The factories capture this and read library, xinput and library_error at each call rather
    // than at construction, so a test may replace a fake or set an error before a command asks for
    // the backends.
    app.registry.manage(std::make_shared<GamepadBackends>(GamepadBackends{
        [this]() -> Result<std::shared_ptr<pg::PadLibrary>> {
          // A set library_error makes the library factory fail with that text, so a test can have
          // the pad library fail to open.
          if (library_error) return fail(*library_error);
          return std::shared_ptr<pg::PadLibrary>(library);
        },
        [this] { return std::shared_ptr<pg::XInput>(xinput); }}));
  }
  // Runs before the members and the base's application are destroyed, so a monitor thread started
  // by a command has ended before anything it uses goes away.
  ~GamepadFixture() override { join_gamepad_monitor(); }

  GamepadMonitor monitor(bool feed = false) {
    std::uint64_t generation = 0;
    {
      auto s = state->lock();
      (*s)->is_monitoring = true;
      // The generation read here is the one the monitor compares against on each cycle; bumping it
      // afterwards ends that monitor.
      generation = (*s)->generation;
    }
    return GamepadMonitor(app, state, feed, generation, library, xinput);
  }
  // Payloads of every emitted event with that name, in the order app.emitted gives them.
  std::vector<Json> payloads(std::string_view event) const {
    std::vector<Json> out;
    for (const auto& e : app.emitted(event)) out.push_back(e.payload);
    return out;
  }
  // A copy of the stored record, taken while the lock is held, so later cycles don't change what
  // the test reads.
  GamepadData record(const std::string& id) {
    auto s = state->lock();
    return (*s)->gamepads.at(id);
  }

  std::shared_ptr<SharedGamepadState> state = std::make_shared<SharedGamepadState>();
  std::shared_ptr<ScriptedPadLibrary> library = std::make_shared<ScriptedPadLibrary>();
  std::shared_ptr<FakeXInput> xinput = std::make_shared<FakeXInput>();
  // Left empty, the library factory succeeds.
  std::optional<std::string> library_error;
  kelvane::testing::LogCapture log;
};

// Scripts only four buttons, both left-stick axes at 0 and wired power; the monitor's record of
// such a pad still holds a full button set and reports a full battery.
inline ScriptedPad plain_pad(std::string name = "Test Pad") {
  ScriptedPad pad;
  pad.name = std::move(name);
  for (auto b : {pg::PadButton::South, pg::PadButton::East, pg::PadButton::Select, pg::PadButton::Start})
    pad.buttons[b] = {};
  pad.axes = {{pg::PadAxis::LeftStickX, 0.0f}, {pg::PadAxis::LeftStickY, 0.0f}};
  pad.power = {pg::PowerState::Kind::Wired, 0};
  return pad;
}

// The parameters run kind, pad, button, value, axis, so a button event can leave out the last two;
// the braces pass axis before value, the order PadEvent's initializer takes.
inline pg::PadEvent event(pg::PadEvent::Kind kind, std::uint32_t pad, pg::PadButton button = pg::PadButton::Unknown,
                          float value = 0, pg::PadAxis axis = pg::PadAxis::Unknown) {
  return {kind, pad, button, axis, value};
}

}  // namespace kelvane::gamepad::test

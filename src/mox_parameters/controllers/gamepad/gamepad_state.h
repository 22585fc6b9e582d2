#pragma once
// Shared state of the gamepad controller, behind one mutex: registered by start-up as
// `sync::Mutex<GamepadState>` and injected into the gamepad commands as `gamepadState`.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/sync.h"

namespace kelvane::gamepad {

struct GamepadState {
  // Known pads by id: nothing is known until monitoring has found one.
  std::map<std::uint32_t, std::string> gamepads;
  std::optional<std::uint32_t> selected_gamepad;
  bool is_monitoring = false;
};

using SharedGamepadState = sync::Mutex<GamepadState>;

}  // namespace kelvane::gamepad

#include "mox_parameters/controllers/gamepad/gamepad_state.h"

namespace kelvane::gamepad {

GamepadListEntry list_entry(const GamepadData& pad) {
  return {pad.id, pad.name, pad.connected, pad.power_info, pad.controller_type};
}

std::vector<GamepadListEntry> gamepad_list(const GamepadState& state) {
  std::vector<GamepadListEntry> out;
  out.reserve(state.gamepads.size());
  for (const auto& [id, pad] : state.gamepads) out.push_back(list_entry(pad));
  return out;
}

}  // namespace kelvane::gamepad

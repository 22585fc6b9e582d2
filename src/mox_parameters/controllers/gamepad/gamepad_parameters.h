#pragma once
// The twenty gamepad avatar parameters, the values one pad record gives them, and the feed.
#include <memory>
#include <string>
#include <vector>

#include "mox_parameters/controllers/gamepad/gamepad_state.h"
#include "mox_parameters/core/records.h"
#include "shell/app_handle.h"

namespace kelvane::gamepad {

inline constexpr const char* kGroup = "Gamepad";

std::vector<mox::CustomParameter> gamepad_parameter_definitions();
std::vector<std::string> gamepad_parameter_names();
std::vector<mox::ParameterValue> gamepad_parameter_values(const GamepadData& pad);

// The selected, connected pad's values as "inject_parameter_data"; silent when there is nothing to
// send, the emit fails or the lock is poisoned.
void inject_selected_gamepad(SharedGamepadState& state, AppHandle& app);

}  // namespace kelvane::gamepad

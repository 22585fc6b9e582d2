#pragma once
// The twenty gamepad avatar parameters, the values one pad record gives them, and the feed.
#include <array>
#include <memory>
#include <optional>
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

inline constexpr std::size_t kGamepadParameterCount = 20;

// The avatar feed of one monitoring thread: each call sends the selected, connected pad's values as
// "inject_parameter_data", changed or not. The values are read under the lock and the request is
// sent after it; the request is built again only when a value differs from the last one sent.
class GamepadFeed {
 public:
  // False when there was nothing to send (no selection, no such pad, not connected, a poisoned
  // lock); a failed emit is dropped and still counts as sent.
  bool inject_selected(SharedGamepadState& state, AppHandle& app);

 private:
  std::array<double, kGamepadParameterCount> values_{};
  std::optional<OJson> request_;  // for values_, in the form the emit takes
};

}  // namespace kelvane::gamepad

#include "mox_parameters/controllers/gamepad/gamepad_parameters.h"

#include <cmath>

#include "mox_parameters/core/relay_requests.h"

namespace kelvane::gamepad {
namespace {

enum class Source { Pressed, Analog, Axis };

struct Row {
  const char* name;
  const char* explanation;
  const char* key;
  Source source;
};

constexpr Row kRows[kGamepadParameterCount] = {
    {"KLVN_A", "Gamepad A button (Cross on PlayStation)", "A", Source::Pressed},
    {"KLVN_B", "Gamepad B button (Circle on PlayStation)", "B", Source::Pressed},
    {"KLVN_X", "Gamepad X button (Square on PlayStation)", "X", Source::Pressed},
    {"KLVN_Y", "Gamepad Y button (Triangle on PlayStation)", "Y", Source::Pressed},
    {"KLVN_DPad_Up", "Gamepad D-Pad Up", "DPadUp", Source::Pressed},
    {"KLVN_DPad_Down", "Gamepad D-Pad Down", "DPadDown", Source::Pressed},
    {"KLVN_DPad_Left", "Gamepad D-Pad Left", "DPadLeft", Source::Pressed},
    {"KLVN_DPad_Right", "Gamepad D-Pad Right", "DPadRight", Source::Pressed},
    {"KLVN_LB", "Gamepad Left Bumper (L1)", "LB", Source::Pressed},
    {"KLVN_RB", "Gamepad Right Bumper (R1)", "RB", Source::Pressed},
    {"KLVN_LT", "Gamepad Left Trigger (L2)", "LT", Source::Analog},
    {"KLVN_RT", "Gamepad Right Trigger (R2)", "RT", Source::Analog},
    {"KLVN_LeftStick_X", "Gamepad Left Stick X-axis", "LeftStickX", Source::Axis},
    {"KLVN_LeftStick_Y", "Gamepad Left Stick Y-axis", "LeftStickY", Source::Axis},
    {"KLVN_RightStick_X", "Gamepad Right Stick X-axis", "RightStickX", Source::Axis},
    {"KLVN_RightStick_Y", "Gamepad Right Stick Y-axis", "RightStickY", Source::Axis},
    {"KLVN_Start", "Gamepad Start/Options button", "Start", Source::Pressed},
    {"KLVN_Select", "Gamepad Select/Share button", "Select", Source::Pressed},
    {"KLVN_L3", "Gamepad Left Stick Button", "L3", Source::Pressed},
    {"KLVN_R3", "Gamepad Right Stick Button", "R3", Source::Pressed},
};

// A value that is not finite never reaches a parameter.
double finite(float v) { return std::isfinite(v) ? static_cast<double>(v) : 0.0; }

double row_value(const Row& row, const GamepadData& pad) {
  if (row.source == Source::Axis) {
    auto it = pad.axes.find(row.key);
    return it == pad.axes.end() ? 0.0 : finite(it->second.value);
  }
  auto it = pad.buttons.find(row.key);
  if (it == pad.buttons.end()) return 0.0;
  if (row.source == Source::Analog) return finite(it->second.value);
  return it->second.pressed ? 1.0 : 0.0;
}

using Values = std::array<double, kGamepadParameterCount>;

Values row_values(const GamepadData& pad) {
  Values out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = row_value(kRows[i], pad);
  return out;
}

std::vector<mox::ParameterValue> parameter_values(const Values& values) {
  std::vector<mox::ParameterValue> out;
  out.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out.push_back({kRows[i].name, values[i], std::nullopt, std::nullopt});
  return out;
}

}  // namespace

std::vector<mox::CustomParameter> gamepad_parameter_definitions() {
  std::vector<mox::CustomParameter> out;
  for (const auto& row : kRows)
    out.push_back({row.name, row.explanation, row.source == Source::Axis ? -1.0 : 0.0, 1.0, 0.0});
  return out;
}

std::vector<std::string> gamepad_parameter_names() {
  std::vector<std::string> out;
  for (const auto& row : kRows) out.emplace_back(row.name);
  return out;
}

std::vector<mox::ParameterValue> gamepad_parameter_values(const GamepadData& pad) {
  return parameter_values(row_values(pad));
}

bool GamepadFeed::inject_selected(SharedGamepadState& state, AppHandle& app) {
  Values values{};
  {
    auto s = state.lock();
    if (!s || !(*s)->selected_gamepad) return false;
    auto it = (*s)->gamepads.find(*(*s)->selected_gamepad);
    if (it == (*s)->gamepads.end() || !it->second.connected) return false;
    values = row_values(it->second);
  }
  if (!request_ || values != values_) {
    // What mox::emit_parameter_request would hand the emitter, kept for the cycles that change nothing.
    request_ = to_write_form(
        mox::parameter_records_request("inject_parameter_data", parameter_values(values), false, true));
    values_ = values;
  }
  (void)emit(app, mox::kParameterRequestEvent, *request_);
  return true;
}

}  // namespace kelvane::gamepad

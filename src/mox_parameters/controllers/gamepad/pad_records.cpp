#include "mox_parameters/controllers/gamepad/pad_records.h"

#include <optional>

#include "common/emit.h"

namespace kelvane::gamepad {

const char* button_name(pg::PadButton b) {
  switch (b) {
    case pg::PadButton::South: return "A";
    case pg::PadButton::East: return "B";
    case pg::PadButton::North: return "Y";
    case pg::PadButton::West: return "X";
    case pg::PadButton::ExtraC: return "C";
    case pg::PadButton::ExtraZ: return "Z";
    case pg::PadButton::LeftBumper: return "LB";
    case pg::PadButton::RightBumper: return "RB";
    case pg::PadButton::LeftTrigger: return "LT";
    case pg::PadButton::RightTrigger: return "RT";
    case pg::PadButton::Select: return "Select";
    case pg::PadButton::Start: return "Start";
    case pg::PadButton::Mode: return "Mode";
    case pg::PadButton::LeftStick: return "L3";
    case pg::PadButton::RightStick: return "R3";
    case pg::PadButton::DPadUp: return "DPadUp";
    case pg::PadButton::DPadDown: return "DPadDown";
    case pg::PadButton::DPadLeft: return "DPadLeft";
    case pg::PadButton::DPadRight: return "DPadRight";
    default: return "Unknown";
  }
}

const char* axis_name(pg::PadAxis a) {
  switch (a) {
    case pg::PadAxis::LeftStickX: return "LeftStickX";
    case pg::PadAxis::LeftStickY: return "LeftStickY";
    case pg::PadAxis::RightStickX: return "RightStickX";
    case pg::PadAxis::RightStickY: return "RightStickY";
    case pg::PadAxis::LeftTrigger: return "LeftTrigger";
    case pg::PadAxis::RightTrigger: return "RightTrigger";
    default: return "Unknown";
  }
}

GamepadPowerInfo power_info(pg::PowerState power) {
  using K = pg::PowerState::Kind;
  switch (power.kind) {
    case K::Wired: return {100.0f, false};
    case K::Discharging: return {static_cast<float>(power.percent), false};
    case K::Charging: return {static_cast<float>(power.percent), true};
    case K::Charged: return {100.0f, true};
    default: return {std::nullopt, false};
  }
}

GamepadData build_pad_record(std::uint32_t id, pg::PadLibrary& library) {
  GamepadData pad;
  for (auto b : kRecordButtons) {
    auto data = library.button(id, b);
    pad.buttons[button_name(b)] = data ? ButtonState{data->pressed, data->value} : ButtonState{};
  }
  for (auto a : kSticks) pad.axes[axis_name(a)] = {library.axis(id, a), axis_name(a)};
  for (auto [axis, trigger] : {std::pair{pg::PadAxis::LeftTrigger, pg::PadButton::LeftTrigger},
                               std::pair{pg::PadAxis::RightTrigger, pg::PadButton::RightTrigger}}) {
    float v = library.axis(id, axis);
    if (v != 0.0f || library.has_axis(id, axis)) pad.axes[axis_name(axis)] = {v, axis_name(axis)};
    auto data = library.button(id, trigger);
    float t = data ? data->value : v;
    pad.buttons[button_name(trigger)] = {t > kTriggerPressThreshold, t};
  }
  pad.power_info = power_info(library.power(id));
  pad.id = std::to_string(id);
  auto info = library.pad(id);
  pad.name = info ? info->name : "";
  pad.connected = info.has_value();
  pad.controller_type = ControllerType::DirectInput;
  return pad;
}

// Built as ordered JSON with the keys inserted alphabetically, the order the page receives.
OJson button_changed_payload(const std::string& button, const std::string& id, bool pressed, float value) {
  OJson j = OJson::object();
  j["button"] = button;
  j["gamepadId"] = id;
  j["pressed"] = pressed;
  j["value"] = rec::write(value);
  return j;
}

OJson axis_changed_payload(const std::string& axis, const std::string& id, float value) {
  OJson j = OJson::object();
  j["axis"] = axis;
  j["gamepadId"] = id;
  j["value"] = rec::write(value);
  return j;
}

namespace {

// Under the lock: the entry `name` of the map that `pick` chooses in the record of pad `id`, when both
// exist, is given to `apply` with the record's id; the payload it answers is emitted after the lock.
template <class Pick, class Apply>
bool with_entry(SharedGamepadState& state, AppHandle& app, const char* event, std::uint32_t id, const char* name,
                Pick pick, Apply apply) {
  std::optional<OJson> payload;
  {
    auto s = state.lock();
    if (!s) return false;
    auto pad = (*s)->gamepads.find(std::to_string(id));
    if (pad == (*s)->gamepads.end()) return true;
    auto& entries = pick(pad->second);
    if (auto entry = entries.find(name); entry != entries.end())
      payload = apply(entry->first, entry->second, pad->first);
  }
  if (payload) (void)app.emit_json(event, *payload);
  return true;
}

}  // namespace

bool handle_pad_button_change(SharedGamepadState& state, AppHandle& app, std::uint32_t id, pg::PadButton button,
                              bool pressed, float value) {
  return with_entry(state, app, "gamepad-button-changed", id, button_name(button),
                    [](GamepadData& p) -> auto& { return p.buttons; },
                    [&](const std::string& name, ButtonState& entry, const std::string& key) {
                      entry = {pressed, value};
                      return button_changed_payload(name, key, pressed, value);
                    });
}

bool handle_pad_axis_change(SharedGamepadState& state, AppHandle& app, std::uint32_t id, pg::PadAxis axis, float value) {
  return with_entry(state, app, "gamepad-axis-changed", id, axis_name(axis),
                    [](GamepadData& p) -> auto& { return p.axes; },
                    [&](const std::string& name, AxisState& entry, const std::string& key) {
                      entry.value = value;
                      return axis_changed_payload(name, key, value);
                    });
}

}  // namespace kelvane::gamepad

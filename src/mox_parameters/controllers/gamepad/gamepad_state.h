#pragma once
// Shared state of the gamepad controller, behind one mutex: registered by start-up as
// `sync::Mutex<GamepadState>` and injected into the gamepad commands as `gamepadState`.
#include <array>
#include <map>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/record.h"
#include "common/sync.h"

namespace kelvane::gamepad {

struct ButtonState {
  bool pressed = false;
  float value = 0;
  static constexpr auto kelvane_record() {
    return rec::record("ButtonState", rec::field("pressed", &ButtonState::pressed), rec::field("value", &ButtonState::value));
  }
};

struct AxisState {
  float value = 0;
  std::string name;
  static constexpr auto kelvane_record() {
    return rec::record("AxisState", rec::field("value", &AxisState::value), rec::field("name", &AxisState::name));
  }
};

struct GamepadPowerInfo {
  std::optional<float> battery_level;
  std::optional<bool> is_charging;
  static constexpr auto kelvane_record() {
    return rec::record("GamepadPowerInfo", rec::field("batteryLevel", &GamepadPowerInfo::battery_level),
                       rec::field("isCharging", &GamepadPowerInfo::is_charging));
  }
};

enum class ControllerType { DirectInput, XInput, Unknown };
constexpr auto kelvane_enum(rec::tag<ControllerType>) {
  return rec::variants<ControllerType>(
      {{"directInput", ControllerType::DirectInput}, {"xInput", ControllerType::XInput}, {"unknown", ControllerType::Unknown}});
}

struct GamepadData {
  std::string id;
  std::string name;
  bool connected = false;
  std::map<std::string, ButtonState> buttons;
  std::map<std::string, AxisState> axes;
  std::optional<GamepadPowerInfo> power_info;
  ControllerType controller_type = ControllerType::Unknown;

  GamepadData clone() const { return *this; }

  static constexpr auto kelvane_record() {
    using G = GamepadData;
    return rec::record("GamepadData", rec::field("id", &G::id), rec::field("name", &G::name),
                       rec::field("connected", &G::connected), rec::field("buttons", &G::buttons),
                       rec::field("axes", &G::axes), rec::field("powerInfo", &G::power_info),
                       rec::field("controllerType", &G::controller_type));
  }
};

struct GamepadListEntry {
  std::string id;
  std::string name;
  bool is_connected = false;
  std::optional<GamepadPowerInfo> power_info;
  ControllerType controller_type = ControllerType::Unknown;

  static constexpr auto kelvane_record() {
    using G = GamepadListEntry;
    return rec::record("GamepadListEntry", rec::field("id", &G::id), rec::field("name", &G::name),
                       rec::field("isConnected", &G::is_connected), rec::field("powerInfo", &G::power_info),
                       rec::field("controllerType", &G::controller_type));
  }
};

struct XInputSlot {
  std::string name;
  bool connected = false;
  std::uint32_t last_packet_number = 0;
};

using XInputSlots = std::array<std::optional<XInputSlot>, 4>;

struct GamepadState {
  XInputSlots xinput_slots;
  std::optional<std::string> selected_gamepad;
  std::unordered_map<std::string, GamepadData> gamepads;
  bool is_monitoring = false;
  // Each start and stop takes a new number; a monitoring thread whose number is not current ends, so
  // two never run side by side.
  std::uint64_t generation = 0;
};

using SharedGamepadState = sync::Mutex<GamepadState>;

GamepadListEntry list_entry(const GamepadData& pad);
std::vector<GamepadListEntry> gamepad_list(const GamepadState& state);

}  // namespace kelvane::gamepad

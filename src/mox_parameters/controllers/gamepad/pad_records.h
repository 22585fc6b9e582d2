#pragma once
// Pads of the game-controller library: their names, their records and their change events.
#include <array>
#include <cstdint>
#include <string>

#include "mox_parameters/controllers/gamepad/gamepad_state.h"
#include "platform/gamepad/pad_library.h"
#include "shell/app_handle.h"

namespace kelvane::gamepad {

namespace pg = platform::gamepad;

inline constexpr float kChangeThreshold = 0.01f;
inline constexpr float kTriggerPressThreshold = 0.05f;
inline constexpr float kButtonPressThreshold = 0.5f;

const char* button_name(pg::PadButton b);
const char* axis_name(pg::PadAxis a);

inline constexpr std::array<pg::PadButton, 19> kRecordButtons{
    pg::PadButton::South, pg::PadButton::East, pg::PadButton::North, pg::PadButton::West,
    pg::PadButton::LeftBumper, pg::PadButton::RightBumper, pg::PadButton::LeftTrigger, pg::PadButton::RightTrigger,
    pg::PadButton::Select, pg::PadButton::Start, pg::PadButton::Mode, pg::PadButton::LeftStick,
    pg::PadButton::RightStick, pg::PadButton::DPadUp, pg::PadButton::DPadDown, pg::PadButton::DPadLeft,
    pg::PadButton::DPadRight, pg::PadButton::ExtraC, pg::PadButton::ExtraZ};
inline constexpr std::array<pg::PadButton, 16> kPolledButtons{
    pg::PadButton::South, pg::PadButton::East, pg::PadButton::North, pg::PadButton::West,
    pg::PadButton::LeftBumper, pg::PadButton::RightBumper, pg::PadButton::LeftTrigger, pg::PadButton::RightTrigger,
    pg::PadButton::Select, pg::PadButton::Start, pg::PadButton::LeftStick, pg::PadButton::RightStick,
    pg::PadButton::DPadUp, pg::PadButton::DPadDown, pg::PadButton::DPadLeft, pg::PadButton::DPadRight};
inline constexpr std::array<pg::PadAxis, 4> kSticks{pg::PadAxis::LeftStickX, pg::PadAxis::LeftStickY,
                                                    pg::PadAxis::RightStickX, pg::PadAxis::RightStickY};

GamepadPowerInfo power_info(pg::PowerState power);
GamepadData build_pad_record(std::uint32_t id, pg::PadLibrary& library);

OJson button_changed_payload(const std::string& button, const std::string& id, bool pressed, float value);
OJson axis_changed_payload(const std::string& axis, const std::string& id, float value);

// Each takes the lock itself; false when it is poisoned.
bool handle_pad_button_change(SharedGamepadState& state, AppHandle& app, std::uint32_t id, pg::PadButton button,
                              bool pressed, float value);
bool handle_pad_axis_change(SharedGamepadState& state, AppHandle& app, std::uint32_t id, pg::PadAxis axis, float value);

}  // namespace kelvane::gamepad

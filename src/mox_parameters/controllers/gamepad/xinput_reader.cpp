#include "mox_parameters/controllers/gamepad/xinput_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace kelvane::gamepad {
namespace px = platform::gamepad;

namespace {

constexpr float kDeadZone = 7849.0f;
constexpr float kPressThreshold = 0.05f;

GamepadPowerInfo unknown_power() { return {}; }

}  // namespace

std::string xinput_id(std::uint32_t index) { return fmt::format("xinput_{}", index); }

std::string xinput_device_name(std::uint8_t subtype) {
  switch (subtype) {
    case 1: return "Xbox Controller";
    case 3: return "Xbox Arcade Stick";
    case 4: return "Xbox Flight Stick";
    case 5: return "Xbox Dance Pad";
    case 6: return "Xbox Guitar";
    case 8: return "Xbox Drum Kit";
    default: return "Xbox Controller (Unknown)";
  }
}

// A square dead zone per axis; the two divisors map the full range exactly onto -1..1.
float xinput_stick(std::int16_t v) {
  if (v >= 0) {
    if (static_cast<float>(v) < kDeadZone) return 0.0f;
    return std::clamp((static_cast<float>(v) - kDeadZone) / 24918.0f, -1.0f, 1.0f);
  }
  int magnitude = std::min(-static_cast<int>(v), 32767);
  if (static_cast<float>(magnitude) < kDeadZone) return 0.0f;
  return std::clamp((static_cast<float>(v) + kDeadZone) / 24919.0f, -1.0f, 1.0f);
}

float xinput_trigger(std::uint8_t raw) { return static_cast<float>(raw) / 255.0f; }

std::vector<GamepadListEntry> enumerate_xinput_controllers(px::XInput& xinput, XInputSlots& slots) {
  std::vector<GamepadListEntry> found;
  for (std::uint32_t i = 0; i < px::kXInputUserCount; ++i) {
    if (!probe_xinput_slot(xinput, slots, i)) continue;
    found.push_back({xinput_id(i), slots[i]->name, true, unknown_power(), ControllerType::XInput});
  }
  return found;
}

bool probe_xinput_slot(px::XInput& xinput, XInputSlots& slots, std::uint32_t index) {
  px::XInputCapabilities caps{};
  if (xinput.XInputGetCapabilities(index, px::kXInputFlagGamepad, &caps) != px::kXInputSuccess) {
    slots[index].reset();
    return false;
  }
  slots[index] = XInputSlot{xinput_device_name(caps.SubType), true, 0};
  return true;
}

std::optional<GamepadData> read_xinput_state(px::XInput& xinput, XInputSlots& slots, std::uint32_t index) {
  if (index >= px::kXInputUserCount || !slots[index] || !slots[index]->connected) return std::nullopt;
  auto& slot = *slots[index];
  px::XInputState state{};
  if (xinput.XInputGetState(index, &state) != px::kXInputSuccess) {
    slot.connected = false;
    slots[index].reset();
    return std::nullopt;
  }
  if (state.dwPacketNumber == slot.last_packet_number) return std::nullopt;
  slot.last_packet_number = state.dwPacketNumber;

  static constexpr std::array<std::pair<const char*, std::uint16_t>, 14> kBits{{
      {"A", px::kButtonA}, {"B", px::kButtonB}, {"X", px::kButtonX}, {"Y", px::kButtonY},
      {"DPadUp", px::kDPadUp}, {"DPadDown", px::kDPadDown}, {"DPadLeft", px::kDPadLeft},
      {"DPadRight", px::kDPadRight}, {"LB", px::kLeftShoulder}, {"RB", px::kRightShoulder},
      {"Start", px::kStart}, {"Select", px::kBack}, {"L3", px::kLeftThumb}, {"R3", px::kRightThumb},
  }};
  const auto& g = state.Gamepad;
  GamepadData pad;
  pad.id = xinput_id(index);
  pad.name = slot.name;
  pad.connected = true;
  for (auto [key, bit] : kBits) {
    bool down = (g.wButtons & bit) != 0;
    pad.buttons[key] = {down, down ? 1.0f : 0.0f};
  }
  for (auto [key, raw] : {std::pair{"LT", g.bLeftTrigger}, std::pair{"RT", g.bRightTrigger}}) {
    float v = xinput_trigger(raw);
    pad.buttons[key] = {v > kPressThreshold, v};
  }
  for (auto [key, raw] : {std::pair{"LeftStickX", g.sThumbLX}, std::pair{"LeftStickY", g.sThumbLY},
                          std::pair{"RightStickX", g.sThumbRX}, std::pair{"RightStickY", g.sThumbRY}})
    pad.axes[key] = {xinput_stick(raw), key};
  pad.power_info = unknown_power();
  pad.controller_type = ControllerType::XInput;
  return pad;
}

}  // namespace kelvane::gamepad

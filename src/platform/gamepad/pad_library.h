#pragma once
// What the gamepad controller needs of a game-controller library: a pad list, a non-blocking event
// queue and per-pad buttons, axes and power. One context belongs to one thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace kelvane::platform::gamepad {

enum class PadButton {
  South, East, North, West, ExtraC, ExtraZ, LeftBumper, RightBumper, LeftTrigger, RightTrigger,
  Select, Start, Mode, LeftStick, RightStick, DPadUp, DPadDown, DPadLeft, DPadRight, Unknown,
};

enum class PadAxis { LeftStickX, LeftStickY, RightStickX, RightStickY, LeftTrigger, RightTrigger, DPadX, DPadY, Unknown };

enum class MappingSource { Database, Driver, None };

struct PadInfo {
  std::uint32_t id = 0;
  std::string name;
  MappingSource mapping = MappingSource::None;
};

struct ButtonData {
  bool pressed = false;
  float value = 0;
};

struct PowerState {
  enum class Kind { Unknown, Wired, Discharging, Charging, Charged };
  Kind kind = Kind::Unknown;
  int percent = 0;
};

struct PadEvent {
  enum class Kind { ButtonPressed, ButtonRepeated, ButtonReleased, ButtonChanged, AxisChanged, Connected, Disconnected, Other };
  Kind kind = Kind::Other;
  std::uint32_t pad = 0;
  PadButton button = PadButton::Unknown;
  PadAxis axis = PadAxis::Unknown;
  float value = 0;
};

class PadLibrary {
 public:
  virtual ~PadLibrary() = default;
  // Connected pads, in the library's order.
  virtual std::vector<PadInfo> connected_pads() = 0;
  virtual std::optional<PadEvent> next_event() = 0;
  // Known and connected, or nothing.
  virtual std::optional<PadInfo> pad(std::uint32_t id) = 0;
  // Nothing when the pad does not expose that button.
  virtual std::optional<ButtonData> button(std::uint32_t id, PadButton button) = 0;
  // 0.0 when the pad has no such axis.
  virtual float axis(std::uint32_t id, PadAxis axis) = 0;
  virtual bool has_axis(std::uint32_t id, PadAxis axis) = 0;
  virtual PowerState power(std::uint32_t id) = 0;
};

using PadLibraryFactory = std::function<Result<std::shared_ptr<PadLibrary>>()>;

}  // namespace kelvane::platform::gamepad

#pragma once
// Our XInput: the Windows call shapes with user slots 0-3, so the reader above it stays the same on
// every platform. 0 is success; anything else means the slot has no usable device.
#include <cstdint>

namespace kelvane::platform::gamepad {

inline constexpr std::uint32_t kXInputSuccess = 0;
inline constexpr std::uint32_t kXInputNotConnected = 1167;
inline constexpr std::uint32_t kXInputFlagGamepad = 1;
inline constexpr std::uint32_t kXInputUserCount = 4;

enum XInputButton : std::uint16_t {
  kDPadUp = 0x0001,
  kDPadDown = 0x0002,
  kDPadLeft = 0x0004,
  kDPadRight = 0x0008,
  kStart = 0x0010,
  kBack = 0x0020,
  kLeftThumb = 0x0040,
  kRightThumb = 0x0080,
  kLeftShoulder = 0x0100,
  kRightShoulder = 0x0200,
  kButtonA = 0x1000,
  kButtonB = 0x2000,
  kButtonX = 0x4000,
  kButtonY = 0x8000,
};

inline constexpr std::uint8_t kSubTypeGamepad = 1;

struct XInputGamepad {
  std::uint16_t wButtons = 0;
  std::uint8_t bLeftTrigger = 0;
  std::uint8_t bRightTrigger = 0;
  std::int16_t sThumbLX = 0;
  std::int16_t sThumbLY = 0;
  std::int16_t sThumbRX = 0;
  std::int16_t sThumbRY = 0;
  bool operator==(const XInputGamepad&) const = default;
};

struct XInputState {
  std::uint32_t dwPacketNumber = 0;
  XInputGamepad Gamepad;
};

struct XInputCapabilities {
  std::uint8_t Type = 0;
  std::uint8_t SubType = 0;
  std::uint16_t Flags = 0;
  XInputGamepad Gamepad;
};

class XInput {
 public:
  virtual ~XInput() = default;
  virtual std::uint32_t XInputGetCapabilities(std::uint32_t user_index, std::uint32_t flags,
                                              XInputCapabilities* capabilities) = 0;
  virtual std::uint32_t XInputGetState(std::uint32_t user_index, XInputState* state) = 0;
};

}  // namespace kelvane::platform::gamepad

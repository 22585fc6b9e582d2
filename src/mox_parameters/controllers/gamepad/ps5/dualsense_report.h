#pragma once
// The DualSense USB input report as the tilt reader reads it, and the arithmetic that turns its
// accelerometer into calibrated, smoothed tilt. Single precision throughout, as the device gives it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace kelvane::gamepad {

// (forward_backward, left_right), each a fraction of 90 degrees.
using TiltPair = std::pair<float, float>;

inline constexpr std::uint16_t kDualSenseVendorId = 0x054C;
inline constexpr std::uint16_t kDualSenseProductId = 0x0CE6;
inline constexpr std::size_t kDualSenseReportSize = 64;
inline constexpr std::uint8_t kDualSenseInputReportId = 0x01;
// Bytes 22-27 hold the accelerometer's x, y and z (signed 16-bit, little-endian).
inline constexpr std::size_t kAccelerometerOffset = 22;
inline constexpr std::size_t kTiltReportMinSize = kAccelerometerOffset + 6;
inline constexpr float kAccelerometerScale = 1.0f / 8192.0f;
inline constexpr float kSmoothingFactor = 0.25f;
inline constexpr TiltPair kDefaultCalibrationOffset{0.9f, 0.0f};

// The uncalibrated tilt of one report: nothing for another report id, a report too short to hold
// the accelerometer, or an accelerometer that gives no angle (all three axes zero).
std::optional<TiltPair> raw_tilt(std::span<const std::uint8_t> report);

// The next smoothing state: each raw value clamped to [-1, 1], offset, clamped again, then moved a
// quarter of the way from `previous`.
TiltPair smoothed_tilt(TiltPair raw, TiltPair offset, TiltPair previous);

}  // namespace kelvane::gamepad

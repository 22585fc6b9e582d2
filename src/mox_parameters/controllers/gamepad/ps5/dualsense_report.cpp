#include "mox_parameters/controllers/gamepad/ps5/dualsense_report.h"

#include <algorithm>
#include <cmath>

namespace kelvane::gamepad {
namespace {

constexpr float kTiltPi = 3.1415927f;

float accelerometer_axis(std::span<const std::uint8_t> report, std::size_t at) {
  auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(report[at] | (report[at + 1] << 8)));
  return static_cast<float>(raw) * kAccelerometerScale;
}

float calibrated_tilt(float raw, float offset) { return std::clamp(std::clamp(raw, -1.0f, 1.0f) + offset, -1.0f, 1.0f); }

}  // namespace

std::optional<TiltPair> raw_tilt(std::span<const std::uint8_t> report) {
  if (report.size() < kTiltReportMinSize || report[0] != kDualSenseInputReportId) return std::nullopt;
  float ax = accelerometer_axis(report, kAccelerometerOffset);
  float ay = accelerometer_axis(report, kAccelerometerOffset + 2);
  float az = accelerometer_axis(report, kAccelerometerOffset + 4);
  float pitch = std::atan(ay / std::sqrt(ax * ax + az * az));
  float roll = std::atan(ax / std::sqrt(ay * ay + az * az));
  TiltPair tilt{pitch * 180.0f / kTiltPi / 90.0f, roll * 180.0f / (-kTiltPi) / 90.0f};
  if (!std::isfinite(tilt.first) || !std::isfinite(tilt.second)) return std::nullopt;
  return tilt;
}

TiltPair smoothed_tilt(TiltPair raw, TiltPair offset, TiltPair previous) {
  float fb = calibrated_tilt(raw.first, offset.first);
  float lr = calibrated_tilt(raw.second, offset.second);
  return {previous.first + (fb - previous.first) * kSmoothingFactor,
          previous.second + (lr - previous.second) * kSmoothingFactor};
}

}  // namespace kelvane::gamepad

/*
 * Checks DualSense report parsing and the tilt arithmetic. raw_tilt is fed byte vectors built by
 * the scripted fake's dualsense_report or by hand. smoothed_tilt is stepped repeatedly and
 * compared with closed forms and with the clamped values it settles on.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "fakes/hid/scripted_hid.h"
#include "mox_parameters/controllers/gamepad/ps5/dualsense_report.h"

namespace kelvane::gamepad::test {
namespace {

using kelvane::testing::dualsense_report;

struct TiltCase {
  const char* what;
  std::vector<std::uint8_t> report;
  std::optional<TiltPair> tilt;
};

// A report whose bytes 22-27 are given as they travel.
std::vector<std::uint8_t> by_hand(std::array<std::uint8_t, 6> accelerometer) {
  // A 64-byte report with id 0x01 and the six accelerometer bytes, x, y and z, at offsets 22 to
  // 27.
  std::vector<std::uint8_t> r(64, 0);
  r[0] = 0x01;
  std::copy(accelerometer.begin(), accelerometer.end(), r.begin() + 22);
  return r;
}

TEST(DualSenseReport, AccelerometerGivesTiltAsFractionsOfNinetyDegrees) {
  const std::vector<TiltCase> cases = {
      {"face up, level", dualsense_report(0, 0, 8192), TiltPair{0.0f, 0.0f}},
      {"standing on its end", dualsense_report(0, 8192, 0), TiltPair{1.0f, 0.0f}},
      {"the other end", dualsense_report(0, -8192, 0), TiltPair{-1.0f, 0.0f}},
      {"on its side, sign reversed", dualsense_report(8192, 0, 0), TiltPair{0.0f, -1.0f}},
      {"halfway forward", dualsense_report(0, 5793, 5793), TiltPair{0.5f, 0.0f}},
      {"x written by hand, low byte first", by_hand({0x00, 0x20, 0x00, 0x00, 0x00, 0x00}), TiltPair{0.0f, -1.0f}},
      {"y written by hand, negative", by_hand({0x00, 0x00, 0x00, 0xE0, 0x00, 0x00}), TiltPair{-1.0f, 0.0f}},
      {"exactly the bytes it needs", dualsense_report(0, 8192, 0, 28), TiltPair{1.0f, 0.0f}},
      {"one byte short", dualsense_report(0, 8192, 0, 27), std::nullopt},
      {"only the report id", dualsense_report(0, 0, 0, 1), std::nullopt},
      {"all-zero accelerometer", dualsense_report(0, 0, 0), std::nullopt},
      {"another report id", dualsense_report(0, 8192, 0, 64, 0x31), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto tilt = raw_tilt(c.report);
    ASSERT_EQ(tilt.has_value(), c.tilt.has_value());
    if (!tilt) continue;
    EXPECT_NEAR(tilt->first, c.tilt->first, 1e-4);
    EXPECT_NEAR(tilt->second, c.tilt->second, 1e-4);
  }
}

TEST(DualSenseReport, SmoothingApproachesTheCalibratedValueByQuarters) {
  // Held level with the default offsets: forward/backward heads for 0.9, left/right for the raw value.
  TiltPair s{0.0f, 0.0f};
  for (int n = 1; n <= 40; ++n) {
    s = smoothed_tilt({0.0f, -0.4f}, kDefaultCalibrationOffset, s);
    SCOPED_TRACE(n);
    // Each step moves a quarter of the remaining gap, so after n steps the value is target × (1 −
    // 0.75ⁿ), with targets 0 + 0.9 and −0.4 + 0.
    EXPECT_NEAR(s.first, 0.9 * (1 - std::pow(0.75, n)), 1e-5);
    EXPECT_NEAR(s.second, -0.4 * (1 - std::pow(0.75, n)), 1e-5);
  }
  // One step from zero: 0.9 × 0.25 = 0.225, the first reading the command tests expect.
  EXPECT_FLOAT_EQ(smoothed_tilt({0.0f, 0.0f}, kDefaultCalibrationOffset, {0.0f, 0.0f}).first, 0.225f);
}

TEST(DualSenseReport, RawAndCalibratedValuesAreClampedToOneEachWay) {
  struct Case {
    TiltPair raw, offset, settled;
  };
  const std::vector<Case> cases = {
      {{0.2f, 0.0f}, {0.9f, 0.0f}, {1.0f, 0.0f}},     // 1.1 cut to 1
      {{0.05f, 0.0f}, {0.9f, 0.0f}, {0.95f, 0.0f}},
      {{-1.0f, 0.5f}, {0.9f, -0.7f}, {-0.1f, -0.2f}},
      {{3.0f, -3.0f}, {0.0f, 0.0f}, {1.0f, -1.0f}},    // the raw value is cut before the offset
      {{3.0f, -3.0f}, {-0.5f, 0.5f}, {0.5f, -0.5f}},
      {{0.0f, 0.0f}, {-2.0f, 2.0f}, {-1.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    TiltPair s{0.0f, 0.0f};
    // 200 quarter steps leave a gap of 0.75²⁰⁰ of the start, well under the 1e-5 tolerance.
    for (int n = 0; n < 200; ++n) s = smoothed_tilt(c.raw, c.offset, s);
    EXPECT_NEAR(s.first, c.settled.first, 1e-5) << c.raw.first << " + " << c.offset.first;
    EXPECT_NEAR(s.second, c.settled.second, 1e-5) << c.raw.second << " + " << c.offset.second;
  }
}

}  // namespace
}  // namespace kelvane::gamepad::test

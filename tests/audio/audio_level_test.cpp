#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "mox_parameters/controllers/audio/audio_level.h"

namespace kelvane::audio::test {
namespace {

struct LevelCase {
  const char* what;
  SampleFormat format;
  std::vector<unsigned char> bytes;
  float level;
};

template <class T>
std::vector<unsigned char> samples(std::vector<T> values) {
  std::vector<unsigned char> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

TEST(AudioLevel, EachFormatReducesABufferToItsLevel) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<LevelCase> cases = {
      {"empty", SampleFormat::F32, {}, 0.0f},
      {"silence", SampleFormat::F32, samples<float>({0, 0, 0, 0}), 0.0f},
      {"rms 0.01 is still silence", SampleFormat::F32, samples<float>({0.01f, -0.01f}), 0.0f},
      {"rms 0.011", SampleFormat::F32, samples<float>({0.011f, -0.011f}), 0.175f},
      {"rms 0.02", SampleFormat::F32, samples<float>({0.02f}), 0.349f},
      {"rms 0.05", SampleFormat::F32, samples<float>({-0.05f}), 0.529f},
      {"rms 0.2", SampleFormat::F32, samples<float>({0.2f, -0.2f}), 0.845f},
      {"rms 0.3", SampleFormat::F32, samples<float>({0.3f}), 0.959f},
      {"rms 0.3433", SampleFormat::F32, samples<float>({0.3433f}), 1.0f},
      {"rms 0.3434 stays at full scale", SampleFormat::F32, samples<float>({0.3434f}), 1.0f},
      {"rms 0.5", SampleFormat::F32, samples<float>({0.5f}), 1.0f},
      {"not a number", SampleFormat::F32, samples<float>({0.5f, nan}), 0.0f},
      {"infinite", SampleFormat::F32, samples<float>({0.0f, inf}), 1.0f},
      {"rms over all channels together", SampleFormat::F32, samples<float>({0.2f, 0.0f, 0.2f, 0.0f}), 0.756f},
      {"16-bit full scale", SampleFormat::I16, samples<std::int16_t>({32767, -32767}), 1.0f},
      {"16-bit at 0.1", SampleFormat::I16, samples<std::int16_t>({3277, -3277}), 0.675f},
      {"32-bit at 0.1", SampleFormat::I32, samples<std::int32_t>({214748365, -214748365}), 0.675f},
      {"8-bit unsigned midpoint", SampleFormat::U8, samples<std::uint8_t>({128, 128}), 0.0f},
      {"8-bit unsigned at 0.1", SampleFormat::U8, samples<std::uint8_t>({141, 115}), 0.678f},
      {"16-bit unsigned 32767 is a hair off zero", SampleFormat::U16, samples<std::uint16_t>({32767}), 0.0f},
      {"16-bit unsigned at 0.1", SampleFormat::U16, samples<std::uint16_t>({36044, 29491}), 0.675f},
      {"a format the monitor does not read", SampleFormat::I24, samples<float>({0.5f}), 0.0f},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(compute_audio_level(c.format, c.bytes.data(), c.bytes.size()), c.level, 1e-3) << c.what;
}

// A louder input never reads quieter, and no small step of the input makes the level jump.
TEST(AudioLevel, TheCurveRisesWithoutBreaksAndHoldsAtFullScale) {
  float previous = level_from_rms(0.0f);
  for (int i = 1; i <= 20000; ++i) {
    float rms = static_cast<float>(i) * 1e-4f;
    float level = level_from_rms(rms);
    ASSERT_GE(level, previous) << "at rms " << rms;
    ASSERT_LT(level - previous, 0.1f) << "at rms " << rms;
    ASSERT_LE(level, 1.0f);
    previous = level;
  }
  EXPECT_EQ(level_from_rms(2.0f), 1.0f);
}

}  // namespace
}  // namespace kelvane::audio::test

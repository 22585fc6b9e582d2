#include "mox_parameters/controllers/audio/audio_level.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelvane::audio {
namespace {

float to_float(std::int16_t x) { return static_cast<float>(x) / 32767.0f; }
float to_float(std::int32_t x) { return static_cast<float>(x) * 0x1p-31f; }
float to_float(std::uint8_t x) { return (static_cast<float>(x) - 128.0f) / 128.0f; }
float to_float(std::uint16_t x) { return (static_cast<float>(x) - 32767.5f) / 32767.5f; }
float to_float(float x) { return x; }

template <class T>
float level_of(const void* data, std::size_t bytes) {
  std::size_t n = bytes / sizeof(T);
  if (n == 0) return 0.0f;
  const auto* p = static_cast<const unsigned char*>(data);
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    // Copied out: a buffer need not be aligned for T.
    T x;
    std::memcpy(&x, p + i * sizeof(T), sizeof(T));
    float f = to_float(x);
    sum += f * f;
  }
  return level_from_rms(std::sqrt(sum / static_cast<float>(n)));
}

}  // namespace

bool accepted_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16:
    case SampleFormat::I32:
    case SampleFormat::U8:
    case SampleFormat::U16:
    case SampleFormat::F32: return true;
    default: return false;
  }
}

float compute_audio_level(SampleFormat format, const void* data, std::size_t bytes) {
  switch (format) {
    case SampleFormat::I16: return level_of<std::int16_t>(data, bytes);
    case SampleFormat::I32: return level_of<std::int32_t>(data, bytes);
    case SampleFormat::U8: return level_of<std::uint8_t>(data, bytes);
    case SampleFormat::U16: return level_of<std::uint16_t>(data, bytes);
    case SampleFormat::F32: return level_of<float>(data, bytes);
    default: return 0.0f;
  }
}

float level_from_rms(float rms) {
  // Also NaN: no comparison holds for it.
  if (!(rms >= 0.01f)) return 0.0f;
  float x = (rms - 0.01f) * 3.0f;
  // Full scale from here on: a knee that bent x back below 1 would make louder input read quieter.
  if (x >= 1.0f) return 1.0f;
  return std::pow(x, 0.3f);
}

}  // namespace kelvane::audio

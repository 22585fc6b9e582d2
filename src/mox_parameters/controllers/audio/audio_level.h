#pragma once
// One captured buffer reduced to a level between 0.0 (silence) and 1.0.
#include <atomic>
#include <cstddef>
#include <optional>

#include "mox_parameters/controllers/audio/audio_state.h"
#include "platform/audio/audio_facility.h"

namespace kelvane::audio {

using platform::audio::SampleFormat;

// Whether the monitor reads this format: 16- and 32-bit signed, 8- and 16-bit unsigned, 32-bit float.
bool accepted_format(SampleFormat format);

// The level of `bytes` of interleaved samples in an accepted format (any other gives 0.0).
float compute_audio_level(SampleFormat format, const void* data, std::size_t bytes);

// The curve from a buffer's rms to a level: nothing below 0.01, then a power curve that reaches 1.0
// at rms 1/3 + 0.01 and stays there. Continuous and never falling as the rms grows; not finite: NaN
// gives 0.0, infinity 1.0.
float level_from_rms(float rms);

// A level cell as the monitor and the stream handlers share it: a store per buffer, no lock.
using LevelCell = std::atomic<float>;

}  // namespace kelvane::audio

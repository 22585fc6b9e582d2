#include "mox_parameters/controllers/audio/audio_state.h"

#include <algorithm>
#include <chrono>

#include "common/clock.h"

namespace kelvane::audio {

AudioState AudioState::create() {
  AudioState s;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::system_now().time_since_epoch()).count();
  s.current_data.timestamp = static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0));
  return s;
}

}  // namespace kelvane::audio

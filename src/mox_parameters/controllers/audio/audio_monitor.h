#pragma once
// The audio level monitor: a thread that opens a capture stream on the input device and one on the
// output device's loopback, and every `update_interval_ms` stores the two levels in `AudioState`,
// sends them as "audio-data-update" and, when feeding, injects them into the audio parameters.
#include <future>
#include <memory>
#include <stop_token>

#include "mox_parameters/controllers/audio/audio_state.h"
#include "platform/audio/audio_facility.h"
#include "shell/app_handle.h"

namespace kelvane::audio {

struct MonitorRun {
  // Cuts the monitor's pause short once its flag is cleared.
  std::stop_source stop;
  std::promise<void> ended_promise;
  // Ready once the thread has released its streams and ended.
  std::shared_future<void> ended = ended_promise.get_future().share();
};

// Where the monitor and the device list find their audio. Optional state: the program leaves it out
// and uses PulseAudio; tests register a fake.
struct AudioBackend {
  platform::audio::FacilityFactory open;
};
platform::audio::FacilityFactory audio_facility_of(AppHandle& app);

// Monitor threads alive now, of this start and earlier ones.
int live_audio_monitors();

}  // namespace kelvane::audio

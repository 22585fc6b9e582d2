#pragma once
// Shared state of the audio level controller, behind one mutex: registered by start-up as
// `sync::Mutex<AudioState>` and injected as `audioState`.
#include <cstdint>
#include <optional>
#include <string>

#include "common/record.h"
#include "common/sync.h"

namespace kelvane::audio {

struct AudioEnabledParameters {
  bool input_level = true;
  bool output_level = true;

  static constexpr auto kelvane_record() {
    return rec::record("AudioEnabledParameters", rec::field("input_level", &AudioEnabledParameters::input_level),
                       rec::field("output_level", &AudioEnabledParameters::output_level));
  }
};

struct AudioConfig {
  AudioEnabledParameters enabled_parameters;
  std::optional<std::string> input_device;
  std::optional<std::string> output_device;
  std::uint64_t update_interval_ms = 33;

  static constexpr auto kelvane_record() {
    return rec::record("AudioConfig", rec::field("enabled_parameters", &AudioConfig::enabled_parameters),
                       rec::field("input_device", &AudioConfig::input_device),
                       rec::field("output_device", &AudioConfig::output_device),
                       rec::field("update_interval_ms", &AudioConfig::update_interval_ms));
  }
};

struct AudioData {
  float input_level = 0;
  float output_level = 0;
  std::uint64_t timestamp = 0;

  static constexpr auto kelvane_record() {
    return rec::record("AudioData", rec::field("input_level", &AudioData::input_level),
                       rec::field("output_level", &AudioData::output_level),
                       rec::field("timestamp", &AudioData::timestamp));
  }
};

struct AudioState {
  AudioConfig config;
  AudioData current_data;
  bool is_monitoring = false;

  // Not monitoring, default devices, levels zero stamped with the current time.
  static AudioState create();
};

using SharedAudioState = sync::Mutex<AudioState>;

}  // namespace kelvane::audio

#pragma once
// Shared state of the audio level controller, behind one mutex: registered by start-up as
// `sync::Mutex<AudioState>` and injected as `audioState`.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/record.h"
#include "common/result.h"
#include "common/sync.h"

namespace kelvane {
class AppHandle;
}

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

struct AudioDevice {
  std::string name;
  bool is_default = false;
  bool is_input = false;

  static constexpr auto kelvane_record() {
    return rec::record("AudioDevice", rec::field("name", &AudioDevice::name),
                       rec::field("is_default", &AudioDevice::is_default), rec::field("is_input", &AudioDevice::is_input));
  }
  bool operator==(const AudioDevice&) const = default;
};

// The running monitor's wake-up and end signal; defined beside the monitor.
struct MonitorRun;

struct AudioState {
  AudioConfig config;
  AudioData current_data;
  bool is_monitoring = false;
  // Each start gets its own number; a monitor whose number is no longer current ends, so a quick
  // stop and start never leaves two.
  std::uint64_t generation = 0;
  // The running monitor's mode, kept so that a device change restarts it as it was.
  bool feed_parameters = false;
  // Why the last monitor ended by itself; cleared by the next start.
  std::optional<std::string> last_error;
  std::shared_ptr<MonitorRun> run;

  // Not monitoring, default devices, levels zero stamped with the current time.
  static AudioState create();

  // Starts the monitor thread unless one is meant to run already (then the running one keeps its
  // mode) and answers once its streams are open: a monitor that cannot open its input fails the
  // start and leaves the flag clear. Blocks for the opening; defined beside the thread.
  static Result<void> start_monitoring(std::shared_ptr<sync::Mutex<AudioState>> state, AppHandle& app,
                                       bool feed_parameters);
};

using SharedAudioState = sync::Mutex<AudioState>;

}  // namespace kelvane::audio

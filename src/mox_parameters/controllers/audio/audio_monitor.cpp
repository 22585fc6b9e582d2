#include "mox_parameters/controllers/audio/audio_monitor.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "common/clock.h"
#include "common/log.h"
#include "common/polling_thread.h"
#include "common/runtime.h"
#include "common/text.h"
#include "mox_parameters/controllers/audio/audio_level.h"
#include "mox_parameters/controllers/audio/audio_parameters.h"
#include "mox_parameters/core/relay_requests.h"

namespace kelvane::audio {
namespace {

namespace pa = platform::audio;
using pa::Direction;

std::atomic<int> g_monitors{0};

struct Streams {
  std::shared_ptr<pa::AudioFacility> facility;
  std::shared_ptr<LevelCell> input_level = std::make_shared<LevelCell>(0.0f);
  std::shared_ptr<LevelCell> output_level = std::make_shared<LevelCell>(0.0f);
  // Released in reverse order: the input stream, then the loopback one.
  std::unique_ptr<pa::CaptureStream> output;
  std::unique_ptr<pa::CaptureStream> input;
};

pa::DataHandler level_handler(std::shared_ptr<LevelCell> cell, SampleFormat format) {
  return [cell, format](const void* data, std::size_t bytes) {
    cell->store(compute_audio_level(format, data, bytes), std::memory_order_relaxed);
  };
}

// A failed or lost stream reads as silence from then on: the avatar never freezes at the last level.
pa::ErrorHandler error_handler(std::shared_ptr<LevelCell> cell, const char* side) {
  return [cell, side](std::string_view description) {
    log::err("[Audio] {} stream error: {}", side, description);
    cell->store(0.0f, std::memory_order_relaxed);
  };
}

// The first device of that side named `wanted`, else the default one.
Result<std::optional<pa::Device>> choose_device(pa::AudioFacility& facility, Direction direction,
                                                const std::optional<std::string>& wanted) {
  if (wanted) {
    auto devices = facility.devices(direction);
    if (!devices) return fail(devices.error());
    for (auto& d : *devices)
      if (d.name && *d.name == *wanted) return std::optional<pa::Device>(std::move(d));
  }
  return facility.default_device(direction);
}

Result<AudioConfig> configured(SharedAudioState& state) {
  auto s = state.lock();
  if (!s) return fail(s.error());
  return (*s)->config;
}

// One data call per read of the monitor, within bounds: at the longest pauses the level still
// tells of the last moments before the read.
std::chrono::milliseconds fragment_for(const AudioConfig& config) {
  return std::min(rt::clamp_stored_interval(config.update_interval_ms), std::chrono::milliseconds(100));
}

Result<void> open_input(Streams& streams, const AudioConfig& config) {
  auto device = choose_device(*streams.facility, Direction::Capture, config.input_device);
  if (!device) return fail(fmt::format("Failed to get input devices: {}", device.error()));
  if (!*device) return fail("No input device available");
  auto configs = streams.facility->supported_input_configs(**device);
  if (!configs) return fail(fmt::format("Failed to get supported input configs: {}", configs.error()));
  if (configs->empty()) return fail("No supported input config found");
  const auto& range = configs->front();
  if (!accepted_format(range.format))
    return fail(fmt::format("Unsupported sample format: {}", pa::format_name(range.format)));
  auto stream = streams.facility->build_capture_stream(
      **device, {range.channels, range.max_sample_rate, fragment_for(config)}, range.format,
      level_handler(streams.input_level, range.format), error_handler(streams.input_level, "Input"));
  if (!stream) return fail(fmt::format("Failed to build input stream: {}", stream.error()));
  if (auto started = (*stream)->start(); !started)
    return fail(fmt::format("Failed to start input stream: {}", started.error()));
  streams.input = std::move(*stream);
  return {};
}

Result<void> open_loopback(Streams& streams, const AudioConfig& config) {
  auto device = choose_device(*streams.facility, Direction::Playback, config.output_device);
  if (!device) return fail(fmt::format("Failed to get output devices: {}", device.error()));
  if (!*device) return fail("No output device available");
  auto output = streams.facility->default_output_config(**device);
  if (!output) return fail(fmt::format("Failed to get default output config: {}", output.error()));
  auto [stream_config, format] = *output;
  stream_config.fragment = fragment_for(config);
  if (!accepted_format(format)) return fail(fmt::format("Unsupported sample format: {}", pa::format_name(format)));
  auto stream = streams.facility->build_capture_stream(**device, stream_config, format,
                                                       level_handler(streams.output_level, format),
                                                       error_handler(streams.output_level, "Loopback"));
  if (!stream) return fail(fmt::format("Failed to build loopback stream: {}", stream.error()));
  if (auto started = (*stream)->start(); !started)
    return fail(fmt::format("Failed to start loopback stream: {}", started.error()));
  streams.output = std::move(*stream);
  return {};
}

Result<void> open_streams(Streams& streams, SharedAudioState& state) {
  auto config = configured(state);
  if (!config) return fail(config.error());
  if (auto input = open_input(streams, *config); !input) return input;
  // The monitor runs on with the input alone; the output level then stays 0.0.
  if (auto loopback = open_loopback(streams, *config); !loopback) {
    log::err("[Audio] Loopback capture unavailable: {}", loopback.error());
    streams.output_level->store(0.0f, std::memory_order_relaxed);
  }
  return {};
}

// The loop; success once the flag is clear or a later start has taken over. One lock a turn, and
// the injection's list is refilled in place.
Result<void> run_levels(Streams& streams, SharedAudioState& state, AppHandle& app, bool feed_parameters,
                        std::uint64_t generation, std::stop_token stop) {
  std::vector<mox::ParameterValue> values;
  for (;;) {
    AudioData data{streams.input_level->load(std::memory_order_relaxed),
                   streams.output_level->load(std::memory_order_relaxed), text::unix_ms(clock::system_now())};
    AudioEnabledParameters enabled;
    std::uint64_t interval_ms = 0;
    {
      auto s = state.lock();
      if (!s) return fail(s.error());
      if (!(*s)->is_monitoring || (*s)->generation != generation) return {};
      (*s)->current_data = data;
      enabled = (*s)->config.enabled_parameters;
      interval_ms = (*s)->config.update_interval_ms;
    }
    (void)emit(app, "audio-data-update", data);
    if (feed_parameters) {
      audio_parameter_values(data, enabled, values);
      if (!values.empty()) (void)mox::emit_parameter_records(app, "inject_parameter_values", values, false, true);
    }
    // Held to [10 ms, 60 s]: never a busy loop, never an overflowing duration.
    // A stop, from the stop command or the end of the process, ends the run.
    if (!pause_for(stop, rt::clamp_stored_interval(interval_ms))) return {};
  }
}

// A monitor that ended by itself clears its own flag and leaves the reason for the next start.
void record_failure(SharedAudioState& state, std::uint64_t generation, const std::string& error) {
  log::err("[Audio] Audio monitoring error: {}", error);
  auto s = state.lock();
  if (!s || (*s)->generation != generation) return;
  (*s)->is_monitoring = false;
  (*s)->last_error = error;
}

void audio_monitor_thread(std::stop_token stop, std::shared_ptr<SharedAudioState> state, AppHandle* app,
                          pa::FacilityFactory open, bool feed_parameters, std::uint64_t generation,
                          std::shared_ptr<MonitorRun> run, std::promise<Result<void>> opened) {
  {
    // The end of the process stops the run as a stop command does.
    std::stop_callback forward(stop, [&run] { run->stop.request_stop(); });
    Streams streams{open()};
    auto ready = open_streams(streams, *state);
    if (!ready) {
      record_failure(*state, generation, ready.error());
      opened.set_value(ready);
    } else {
      opened.set_value({});
      if (auto ended = run_levels(streams, *state, *app, feed_parameters, generation, run->stop.get_token()); !ended)
        record_failure(*state, generation, ended.error());
    }
  }
  run->ended_promise.set_value();
}

}  // namespace

platform::audio::FacilityFactory audio_facility_of(AppHandle& app) {
  if (app.states().has<AudioBackend>()) return app.states().get<AudioBackend>().open;
  return platform::audio::open_pulse_facility;
}

Result<void> AudioState::start_monitoring(std::shared_ptr<SharedAudioState> state, AppHandle& app,
                                          bool feed_parameters) {
  auto run = std::make_shared<MonitorRun>();
  std::uint64_t generation = 0;
  {
    auto s = state->lock();
    if (!s) return fail(s.error());
    if ((*s)->is_monitoring) return {};
    (*s)->is_monitoring = true;
    generation = ++(*s)->generation;
    (*s)->feed_parameters = feed_parameters;
    (*s)->last_error.reset();
    (*s)->run = run;
  }
  std::promise<Result<void>> opened;
  auto ready = opened.get_future();
  try {
    PollingThread(
        [state, app = &app, open = audio_facility_of(app), feed_parameters, generation, run,
         opened = std::move(opened)](std::stop_token stop) mutable {
          audio_monitor_thread(std::move(stop), std::move(state), app, std::move(open), feed_parameters, generation,
                               std::move(run), std::move(opened));
        },
        &g_monitors)
        .hand_to_process();
  } catch (const std::system_error& e) {
    if (auto s = state->lock(); s && (*s)->generation == generation) (*s)->is_monitoring = false;
    // Nothing runs: whoever waits for this run's end must not wait forever.
    run->ended_promise.set_value();
    return fail(e.what());
  }
  return ready.get();
}

int live_audio_monitors() { return g_monitors.load(); }

}  // namespace kelvane::audio

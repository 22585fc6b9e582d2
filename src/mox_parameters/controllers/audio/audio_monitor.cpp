#include "mox_parameters/controllers/audio/audio_monitor.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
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
    float level = compute_audio_level(format, data, bytes);
    if (auto c = cell->lock()) **c = level;
  };
}

// A failed or lost stream reads as silence from then on: the avatar never freezes at the last level.
pa::ErrorHandler error_handler(std::shared_ptr<LevelCell> cell, const char* side) {
  return [cell, side](std::string_view description) {
    log::err("[Audio] {} stream error: {}", side, description);
    if (auto c = cell->lock()) **c = 0.0f;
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

Result<std::optional<std::string>> configured(SharedAudioState& state, std::optional<std::string> AudioConfig::*field) {
  auto s = state.lock();
  if (!s) return fail(s.error());
  return (*s)->config.*field;
}

Result<void> open_input(Streams& streams, SharedAudioState& state) {
  auto name = configured(state, &AudioConfig::input_device);
  if (!name) return fail(name.error());
  auto device = choose_device(*streams.facility, Direction::Capture, *name);
  if (!device) return fail(fmt::format("Failed to get input devices: {}", device.error()));
  if (!*device) return fail("No input device available");
  auto configs = streams.facility->supported_input_configs(**device);
  if (!configs) return fail(fmt::format("Failed to get supported input configs: {}", configs.error()));
  if (configs->empty()) return fail("No supported input config found");
  const auto& range = configs->front();
  if (!accepted_format(range.format))
    return fail(fmt::format("Unsupported sample format: {}", pa::format_name(range.format)));
  auto stream = streams.facility->build_capture_stream(
      **device, {range.channels, range.max_sample_rate}, range.format,
      level_handler(streams.input_level, range.format), error_handler(streams.input_level, "Input"));
  if (!stream) return fail(fmt::format("Failed to build input stream: {}", stream.error()));
  if (auto started = (*stream)->start(); !started)
    return fail(fmt::format("Failed to start input stream: {}", started.error()));
  streams.input = std::move(*stream);
  return {};
}

Result<void> open_loopback(Streams& streams, const std::optional<std::string>& name) {
  auto device = choose_device(*streams.facility, Direction::Playback, name);
  if (!device) return fail(fmt::format("Failed to get output devices: {}", device.error()));
  if (!*device) return fail("No output device available");
  auto config = streams.facility->default_output_config(**device);
  if (!config) return fail(fmt::format("Failed to get default output config: {}", config.error()));
  auto [stream_config, format] = *config;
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
  if (auto input = open_input(streams, state); !input) return input;
  auto name = configured(state, &AudioConfig::output_device);
  if (!name) return fail(name.error());
  // The monitor runs on with the input alone; the output level then stays 0.0.
  if (auto loopback = open_loopback(streams, *name); !loopback) {
    log::err("[Audio] Loopback capture unavailable: {}", loopback.error());
    if (auto c = streams.output_level->lock()) **c = 0.0f;
  }
  return {};
}

Result<std::pair<float, float>> read_levels(Streams& streams) {
  auto in = streams.input_level->lock();
  if (!in) return fail(in.error());
  auto out = streams.output_level->lock();
  if (!out) return fail(out.error());
  return std::pair{**in, **out};
}

// The loop; success once the flag is clear or a later start has taken over.
Result<void> run_levels(Streams& streams, SharedAudioState& state, AppHandle& app, bool feed_parameters,
                        std::uint64_t generation, std::stop_token stop) {
  std::mutex pause_mutex;
  std::condition_variable_any pause;
  for (;;) {
    {
      auto s = state.lock();
      if (!s) return fail(s.error());
      if (!(*s)->is_monitoring || (*s)->generation != generation) return {};
    }
    auto levels = read_levels(streams);
    if (!levels) return fail(levels.error());
    AudioData data{levels->first, levels->second, text::unix_ms(clock::system_now())};
    AudioConfig config;
    {
      auto s = state.lock();
      if (!s) return fail(s.error());
      (*s)->current_data = data;
      config = (*s)->config;
    }
    (void)emit(app, "audio-data-update", data);
    if (feed_parameters) {
      if (auto values = audio_parameter_values(data, config); !values.empty())
        (void)mox::emit_parameter_request(
            app, mox::parameter_records_request("inject_parameter_values", values, false, true));
    }
    // Held to [10 ms, 60 s]: never a busy loop, never an overflowing duration.
    std::unique_lock lock(pause_mutex);
    pause.wait_for(lock, stop, rt::clamp_stored_interval(config.update_interval_ms), [] { return false; });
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

#include "mox_parameters/controllers/audio/audio_parameters.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "mox_parameters/core/relay_requests.h"

namespace kelvane::audio {
namespace {

constexpr const char* kNames[] = {"KLVN_Audio_Input_Level", "KLVN_Audio_Output_Level"};

// A level that is not finite never reaches a parameter.
double parameter_level(float level) { return std::isfinite(level) ? std::clamp<double>(level, 0.0, 1.0) : 0.0; }

void add_side(std::vector<AudioDevice>& out, platform::audio::AudioFacility& facility,
              platform::audio::Direction direction) {
  auto devices = facility.devices(direction);
  if (!devices) return;
  std::optional<std::string> default_name;
  if (auto d = facility.default_device(direction); d && d->name) default_name = *d->name;
  bool input = direction == platform::audio::Direction::Capture;
  for (const auto& d : *devices)
    if (d.name) out.push_back({*d.name, default_name == *d.name, input});
}

}  // namespace

std::vector<mox::CustomParameter> audio_parameter_definitions() {
  return {
      {kNames[0], "Real-time audio input level (microphone)", 0.0, 1.0, 0.0},
      {kNames[1], "Real-time audio output level (speakers/headphones)", 0.0, 1.0, 0.0},
  };
}

std::vector<std::string> audio_parameter_names() { return {std::begin(kNames), std::end(kNames)}; }

void audio_parameter_values(const AudioData& data, const AudioEnabledParameters& enabled,
                            std::vector<mox::ParameterValue>& out) {
  std::size_t n = 0;
  if (enabled.input_level) mox::put_parameter_value(out, n++, kNames[0], parameter_level(data.input_level));
  if (enabled.output_level) mox::put_parameter_value(out, n++, kNames[1], parameter_level(data.output_level));
  out.resize(n);
}

std::vector<AudioDevice> list_audio_devices(platform::audio::AudioFacility& facility) {
  std::vector<AudioDevice> out;
  add_side(out, facility, platform::audio::Direction::Capture);
  add_side(out, facility, platform::audio::Direction::Playback);
  return out;
}

}  // namespace kelvane::audio

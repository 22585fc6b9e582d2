#pragma once
// The two audio avatar parameters, the values a measurement gives them, and the device list.
#include <string>
#include <vector>

#include "mox_parameters/controllers/audio/audio_state.h"
#include "mox_parameters/core/records.h"
#include "platform/audio/audio_facility.h"

namespace kelvane::audio {

inline constexpr const char* kGroup = "Audio";

// Both, input first, whatever the switches say.
std::vector<mox::CustomParameter> audio_parameter_definitions();
std::vector<std::string> audio_parameter_names();

// One value in 0.0..1.0 per switched-on level, input first; weight and face_found unset. Refills
// `out`, keeping the room of what it held.
void audio_parameter_values(const AudioData& data, const AudioEnabledParameters& enabled,
                            std::vector<mox::ParameterValue>& out);

// Capture devices in the facility's order, then playback devices. A side that cannot be listed adds
// nothing, a device whose name cannot be read is left out, and without a readable default name no
// entry of that side is marked default.
std::vector<AudioDevice> list_audio_devices(platform::audio::AudioFacility& facility);

}  // namespace kelvane::audio

#pragma once
// The clock controller: an emitter thread that reads the local time of day every `update_interval_ms`,
// keeps it in `TimeState`, sends it as "time-data-update" and, when feeding, injects it into the three
// time parameters.
#include <chrono>
#include <memory>
#include <vector>

#include "common/emit.h"
#include "mox_parameters/controllers/time/time_state.h"
#include "mox_parameters/core/records.h"
#include "shell/app_handle.h"

namespace kelvane::time_controller {

inline constexpr const char* kGroup = "Time";

std::vector<mox::CustomParameter> time_parameter_definitions();
std::vector<std::string> time_parameter_names();
// Raw counts (not scaled), weight 1.0, face_found false.
std::vector<mox::ParameterValue> time_parameter_values(const TimeData& data);

// The local time of day at `now`, with the time zone's offset looked up anew for that instant.
TimeData read_clock(std::chrono::system_clock::time_point now);

// The thread's injection, with mode "set"; a failed emit is ignored.
void inject_time_values(const TimeData& data, Emitter& app);

// Emitter threads alive now, of this start and earlier ones.
int live_time_emitters();

}  // namespace kelvane::time_controller

#pragma once
// The five hardware avatar parameters and the values a measurement gives them.
#include <string>
#include <vector>

#include "mox_parameters/controllers/hardware/hardware_state.h"
#include "mox_parameters/core/records.h"

namespace kelvane::hardware {

inline constexpr const char* kGroup = "Hardware";

// All five, in their fixed order, whatever the switches say.
std::vector<mox::CustomParameter> hardware_parameter_definitions();
std::vector<std::string> hardware_parameter_names();

// One value in 0.0..1.0 per switched-on parameter, in definition order; weight and face_found unset.
// Refills `out`, keeping the room of what it held.
void hardware_parameter_values(const HardwareData& data, const HardwareEnabledParameters& on,
                               std::vector<mox::ParameterValue>& out);

}  // namespace kelvane::hardware

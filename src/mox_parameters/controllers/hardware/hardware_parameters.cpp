#include "mox_parameters/controllers/hardware/hardware_parameters.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "mox_parameters/core/relay_requests.h"

namespace kelvane::hardware {
namespace {

// A measurement that is not finite never reaches a parameter.
double unit_value(double percent) {
  double v = percent / 100.0;
  return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

constexpr const char* kNames[] = {"KLVN_Hardware_CPU_Usage", "KLVN_Hardware_Memory_Usage",
                                   "KLVN_Hardware_Memory_Available", "KLVN_Hardware_GPU_Usage",
                                   "KLVN_Hardware_GPU_Temperature"};

}  // namespace

std::vector<mox::CustomParameter> hardware_parameter_definitions() {
  return {
      {kNames[0], "CPU usage percentage (0.0-1.0)", 0.0, 1.0, 0.0},
      {kNames[1], "Memory usage percentage (0.0-1.0)", 0.0, 1.0, 0.0},
      {kNames[2], "Available memory percentage (0.0-1.0)", 0.0, 1.0, 1.0},
      {kNames[3], "GPU usage percentage (0.0-1.0)", 0.0, 1.0, 0.0},
      {kNames[4], "GPU temperature normalized (0.0-1.0, based on 0-100°C)", 0.0, 1.0, 0.0},
  };
}

std::vector<std::string> hardware_parameter_names() { return {std::begin(kNames), std::end(kNames)}; }

void hardware_parameter_values(const HardwareData& data, const HardwareEnabledParameters& on,
                               std::vector<mox::ParameterValue>& out) {
  const std::pair<bool, double> values[] = {
      {on.cpu_usage, data.cpu_usage},
      {on.memory_usage, data.memory_usage_percent},
      // From the usage percentage, not from the byte count.
      {on.memory_available, 100.0 - data.memory_usage_percent},
      {on.gpu_usage, data.gpu_usage},
      // 0 to 100 °C maps to 0.0 to 1.0.
      {on.gpu_temperature, data.gpu_temperature},
  };
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    if (values[i].first) mox::put_parameter_value(out, n++, kNames[i], unit_value(values[i].second));
  out.resize(n);
}

}  // namespace kelvane::hardware

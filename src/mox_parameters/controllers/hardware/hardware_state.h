#pragma once
// Shared state of the hardware metrics controller, behind one mutex: registered by start-up as
// `sync::Mutex<HardwareState>` and injected as `hardwareState`.
#include <cstdint>
#include <string>

#include "common/record.h"
#include "common/sync.h"

namespace kelvane::hardware {

enum class TemperatureUnit { Celsius, Fahrenheit };
constexpr auto kelvane_enum(rec::tag<TemperatureUnit>) {
  return rec::variants<TemperatureUnit>({{"Celsius", TemperatureUnit::Celsius}, {"Fahrenheit", TemperatureUnit::Fahrenheit}});
}

struct HardwareEnabledParameters {
  bool cpu_usage = true;
  bool memory_usage = true;
  bool memory_available = false;
  bool gpu_usage = true;
  bool gpu_temperature = true;

  static constexpr auto kelvane_record() {
    using H = HardwareEnabledParameters;
    return rec::record("HardwareEnabledParameters", rec::field("cpu_usage", &H::cpu_usage),
                       rec::field("memory_usage", &H::memory_usage), rec::field("memory_available", &H::memory_available),
                       rec::field("gpu_usage", &H::gpu_usage), rec::field("gpu_temperature", &H::gpu_temperature));
  }
};

struct HardwareConfig {
  HardwareEnabledParameters enabled_parameters;
  std::uint64_t update_interval_ms = 100;
  TemperatureUnit temperature_unit = TemperatureUnit::Celsius;
  bool enable_gpu_monitoring = true;

  static constexpr auto kelvane_record() {
    using H = HardwareConfig;
    return rec::record("HardwareConfig", rec::field("enabled_parameters", &H::enabled_parameters),
                       rec::field("update_interval_ms", &H::update_interval_ms),
                       rec::field("temperature_unit", &H::temperature_unit),
                       rec::field("enable_gpu_monitoring", &H::enable_gpu_monitoring));
  }
};

struct HardwareData {
  double cpu_usage = 0;
  double cpu_temperature = 0;
  std::uint64_t cpu_cores = 1;
  std::uint64_t memory_total = 0;
  std::uint64_t memory_used = 0;
  std::uint64_t memory_available = 0;
  double memory_usage_percent = 0;
  double gpu_usage = 0;
  std::uint64_t gpu_memory_total = 0;
  std::uint64_t gpu_memory_used = 0;
  double gpu_memory_usage = 0;
  double gpu_temperature = 0;
  bool gpu_available = false;
  double system_load = 0;
  std::uint64_t uptime = 0;
  std::uint64_t timestamp = 0;

  static constexpr auto kelvane_record() {
    using H = HardwareData;
    return rec::record("HardwareData", rec::field("cpu_usage", &H::cpu_usage),
                       rec::field("cpu_temperature", &H::cpu_temperature), rec::field("cpu_cores", &H::cpu_cores),
                       rec::field("memory_total", &H::memory_total), rec::field("memory_used", &H::memory_used),
                       rec::field("memory_available", &H::memory_available),
                       rec::field("memory_usage_percent", &H::memory_usage_percent),
                       rec::field("gpu_usage", &H::gpu_usage), rec::field("gpu_memory_total", &H::gpu_memory_total),
                       rec::field("gpu_memory_used", &H::gpu_memory_used),
                       rec::field("gpu_memory_usage", &H::gpu_memory_usage),
                       rec::field("gpu_temperature", &H::gpu_temperature),
                       rec::field("gpu_available", &H::gpu_available), rec::field("system_load", &H::system_load),
                       rec::field("uptime", &H::uptime), rec::field("timestamp", &H::timestamp));
  }
};

struct HardwareState {
  HardwareConfig config;
  HardwareData current_data;
  bool is_monitoring = false;
  bool gpu_available = false;
  // Each start gets its own number; a task whose number is no longer current ends, so a quick stop and
  // start never leaves two of a kind running.
  std::uint64_t generation = 0;
};

// The controller's failures; text() is what the commands answer and the log lines show.
struct HardwareError {
  enum class Kind { SystemInfo, AlreadyStarted };
  Kind kind = Kind::SystemInfo;
  std::string detail;

  static HardwareError system_info(std::string detail) { return {Kind::SystemInfo, std::move(detail)}; }
  static HardwareError already_started() { return {Kind::AlreadyStarted, {}}; }
  std::string text() const;
};

using SharedHardwareState = sync::Mutex<HardwareState>;

}  // namespace kelvane::hardware

#pragma once
// The hardware metrics controller: a start builds the system-information handle and opens NVML for
// its run, then starts one thread that runs the metrics loop (every 100 ms) and, when feeding, the
// parameter loop (every `update_interval_ms`). It ends at its next turn once `is_monitoring` is clear
// or a later start has taken over.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "common/runtime.h"
#include "common/sync.h"
#include "mox_parameters/controllers/hardware/hardware_state.h"
#include "platform/nvml/gpu_monitor.h"
#include "platform/sysinfo/system_info.h"
#include "shell/app_handle.h"

namespace kelvane::hardware {

inline constexpr std::chrono::milliseconds kMetricsPeriod{100};

// Where a new monitor reads its figures. Optional state: the program leaves it out and reads /proc and
// the NVIDIA library by its soname; only tests register one (a fixture folder, the fake library).
struct HardwareSources {
  std::filesystem::path proc_root = "/proc";
  std::string nvml_library = platform::nvml::kSoname;
};
HardwareSources hardware_sources_of(AppHandle& app);

using SystemHandle = std::shared_ptr<sync::Mutex<platform::SystemInfo>>;

class HardwareMonitor {
 public:
  // Builds the system-information handle and refreshes it fully once.
  HardwareMonitor(AppHandle& app, std::shared_ptr<SharedHardwareState> state, const HardwareSources& sources = {});

  // Once per monitor. Refused while monitoring; stores whether NVML shows a device.
  rt::Task<std::expected<void, HardwareError>> start();

  bool feed_parameters = false;

 private:
  AppHandle* app_;
  std::shared_ptr<SharedHardwareState> state_;
  SystemHandle system_;
  std::unique_ptr<platform::nvml::GpuMonitor> gpu_;
};

// One measurement: CPU and memory under the handle's lock, then the GPU with no lock held.
HardwareData collect_hardware_data(sync::Mutex<platform::SystemInfo>& system, platform::nvml::GpuMonitor& gpu);

// Loops alive now, of this run and of earlier ones (0 or 1 each once a stop or start has settled).
int live_metrics_loops();
int live_parameter_loops();

}  // namespace kelvane::hardware

#include "mox_parameters/controllers/hardware/hardware_monitor.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <vector>

#include "common/clock.h"
#include "common/live_count.h"
#include "common/log.h"
#include "common/polling_thread.h"
#include "common/text.h"
#include "mox_parameters/controllers/hardware/hardware_parameters.h"
#include "mox_parameters/core/relay_requests.h"

namespace kelvane::hardware {
namespace {

std::atomic<int> g_metrics_loops{0};
std::atomic<int> g_parameter_loops{0};

constexpr std::uint64_t kMiB = 1024 * 1024;

void fill_gpu(HardwareData& d, const platform::nvml::GpuReading& gpu) {
  d.gpu_available = gpu.available;
  d.gpu_usage = gpu.usage_percent.value_or(0);
  if (gpu.memory_total_bytes && gpu.memory_used_bytes) {
    auto total = *gpu.memory_total_bytes, used = *gpu.memory_used_bytes;
    d.gpu_memory_total = total / kMiB;
    d.gpu_memory_used = used / kMiB;
    d.gpu_memory_usage = total > 0 ? static_cast<double>(used) / static_cast<double>(total) * 100.0 : 0.0;
  }
  d.gpu_temperature = gpu.temperature_celsius.value_or(0);
}

// Whether the thread of `generation` may take another turn; a poisoned lock ends it.
bool still_mine(SharedHardwareState& state, std::uint64_t generation) {
  auto s = state.lock();
  return s && (*s)->is_monitoring && (*s)->generation == generation;
}

// One metrics cycle: measure, store, publish.
void run_hardware_metrics_cycle(AppHandle& app, SharedHardwareState& state, sync::Mutex<platform::SystemInfo>& system,
                                platform::nvml::GpuMonitor& gpu) {
  auto data = collect_hardware_data(system, gpu);
  {
    auto s = state.lock();
    if (!s) return;
    (*s)->current_data = data;
  }
  // Emitted after release: no lock is held across an emit.
  (void)emit(app, "hardware_data_update", data);
}

// One parameter cycle: the latest record, with the switches as they are now. `values` is the
// thread's own list, refilled in place.
std::expected<void, HardwareError> run_hardware_parameter_cycle(AppHandle& app, SharedHardwareState& state,
                                                                std::vector<mox::ParameterValue>& values) {
  HardwareData data;
  HardwareEnabledParameters on;
  {
    auto s = state.lock();
    if (!s) return std::unexpected(HardwareError::system_info(s.error()));
    data = (*s)->current_data;
    on = (*s)->config.enabled_parameters;
  }
  hardware_parameter_values(data, on, values);
  if (values.empty()) return {};
  if (auto sent = mox::emit_parameter_records(app, "inject_parameter_values", values, false, true); !sent)
    return std::unexpected(HardwareError::system_info(fmt::format("Failed to emit MOX parameter request: {}", sent.error())));
  return {};
}

// A fixed schedule whose first turn is due at once; after a stall it starts again from now rather
// than catching up in a burst.
struct Schedule {
  using Clock = std::chrono::steady_clock;
  Clock::duration period;
  Clock::time_point due = Clock::now();
  void advance(Clock::time_point now) {
    due += period;
    if (due < now) due = now + period;
  }
};

// Both loops of a run share one thread, so a cycle that is due for both wakes it once. The metrics
// loop runs every 100 ms; the parameter loop, when feeding, every `update_interval_ms` as read at
// the start. The parameter loop's token is let go of when this returns and the metrics loop's count
// (the thread's own) after it, so that once the counts drop the thread holds NVML no more.
void hardware_monitor_thread(std::stop_token stop, std::optional<LiveToken> parameters_live, AppHandle* app,
                             std::shared_ptr<SharedHardwareState> state, SystemHandle system,
                             std::unique_ptr<platform::nvml::GpuMonitor> gpu, std::uint64_t generation,
                             std::chrono::milliseconds feed_period) {
  Schedule metrics{kMetricsPeriod};
  std::optional<Schedule> feeding;
  if (parameters_live) feeding = Schedule{feed_period};
  std::vector<mox::ParameterValue> values;
  for (;;) {
    if (!pause_until(stop, feeding ? std::min(metrics.due, feeding->due) : metrics.due)) break;
    if (!still_mine(*state, generation)) break;
    auto now = Schedule::Clock::now();
    if (now >= metrics.due) {
      run_hardware_metrics_cycle(*app, *state, *system, *gpu);
      metrics.advance(now);
    }
    if (feeding && now >= feeding->due) {
      if (auto fed = run_hardware_parameter_cycle(*app, *state, values); !fed)
        log::err("Failed to inject MOX parameters: {}", fed.error().text());
      feeding->advance(now);
    }
  }
  gpu.reset();
}

}  // namespace

HardwareSources hardware_sources_of(AppHandle& app) {
  if (app.states().has<HardwareSources>()) return app.states().get<HardwareSources>();
  return {};
}

HardwareMonitor::HardwareMonitor(AppHandle& app, std::shared_ptr<SharedHardwareState> state,
                                 const HardwareSources& sources)
    : app_(&app),
      state_(std::move(state)),
      system_(std::make_shared<sync::Mutex<platform::SystemInfo>>(std::in_place, sources.proc_root)),
      gpu_(std::make_unique<platform::nvml::GpuMonitor>(sources.nvml_library)) {
  if (auto s = system_->lock()) (*s)->refresh_all();
}

rt::Task<std::expected<void, HardwareError>> HardwareMonitor::start() {
  std::uint64_t generation = 0;
  std::uint64_t feed_ms = 100;
  {
    auto s = state_->lock();
    if (!s) co_return std::unexpected(HardwareError::system_info(s.error()));
    if ((*s)->is_monitoring) co_return std::unexpected(HardwareError::already_started());
    (*s)->is_monitoring = true;
    generation = ++(*s)->generation;
    // Read only here: a new period applies from the next start.
    feed_ms = (*s)->config.update_interval_ms;
    // NVML stays open for the run.
    (*s)->gpu_available = gpu_->nvml_available(clock::steady_now());
  }
  std::optional<LiveToken> parameters;
  if (feed_parameters) parameters.emplace(g_parameter_loops);
  try {
    PollingThread(
        [parameters = std::move(parameters), app = app_, state = state_, system = system_, gpu = std::move(gpu_),
         generation, period = rt::clamp_stored_interval(feed_ms)](std::stop_token stop) mutable {
          hardware_monitor_thread(std::move(stop), std::move(parameters), app, std::move(state), std::move(system),
                                  std::move(gpu), generation, period);
        },
        &g_metrics_loops)
        .hand_to_process();
  } catch (const std::system_error& e) {
    if (auto s = state_->lock()) (*s)->is_monitoring = false;
    co_return std::unexpected(HardwareError::system_info(e.what()));
  }
  (void)app_->emit_json("hardware_monitoring_started", OJson(nullptr));
  co_return std::expected<void, HardwareError>{};
}

HardwareData collect_hardware_data(sync::Mutex<platform::SystemInfo>& system, platform::nvml::GpuMonitor& gpu) {
  HardwareData d;
  if (auto s = system.lock()) {
    auto& info = **s;
    info.refresh_cpu_usage();
    info.refresh_memory();
    d.cpu_usage = static_cast<double>(info.global_cpu_usage());
    d.cpu_cores = info.cpu_count();
    d.memory_total = info.total_memory();
    d.memory_available = info.available_memory();
    d.memory_used = d.memory_total - d.memory_available;
    d.memory_usage_percent =
        d.memory_total > 0 ? static_cast<double>(d.memory_used) / static_cast<double>(d.memory_total) * 100.0 : 0.0;
    d.system_load = info.load_average_one();
    d.uptime = info.uptime_seconds();
  } else {
    d.cpu_cores = 1;
  }
  fill_gpu(d, gpu.read(clock::steady_now()));
  d.timestamp = text::unix_ms(clock::system_now());
  return d;
}

int live_metrics_loops() { return g_metrics_loops.load(); }
int live_parameter_loops() { return g_parameter_loops.load(); }

}  // namespace kelvane::hardware

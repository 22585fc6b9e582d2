// CPU cost of the measuring controllers as the program runs them, each for 30 s of wall time: the
// hardware controller at its 100 ms default with feeding (metrics loop + parameter loop over the real
// /proc and whatever NVIDIA library the machine has) and the clock's emitter thread at 500 ms with
// feeding. Every emit is serialised, as the page bridge would at least do. Printed as counters;
// nothing is asserted.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench_app.h"
#include "mox_parameters/controllers/hardware/hardware_monitor.h"
#include "mox_parameters/controllers/hardware/hardware_parameters.h"
#include "mox_parameters/core/relay_requests.h"
#include "mox_parameters/controllers/time/time_monitor.h"

namespace {

using namespace kelvane;
using namespace std::chrono_literals;

constexpr auto kRun = 30s;

struct CpuTimes {
  double user = 0, system = 0;
  static CpuTimes now() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto sec = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {sec(u.ru_utime), sec(u.ru_stime)};
  }
};

// Runs `run` (which starts the controller, waits and stops it) and reports the process's CPU time
// over the wall time it took, as a share of one core.
template <class F>
void measure(benchmark::State& state, bench::SerialisingApp& app, F run) {
  for (auto _ : state) {
    auto cpu0 = CpuTimes::now();
    auto wall0 = std::chrono::steady_clock::now();
    run();
    auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    auto cpu1 = CpuTimes::now();
    double user = cpu1.user - cpu0.user, system = cpu1.system - cpu0.system;
    state.counters["cpu_ms"] = (user + system) * 1000.0;
    state.counters["user_ms"] = user * 1000.0;
    state.counters["sys_ms"] = system * 1000.0;
    state.counters["cpu_percent_of_core"] = (user + system) / wall * 100.0;
    state.counters["emits"] = static_cast<double>(app.emits.load());
    state.counters["wall_s"] = wall;
  }
}

template <class Pred>
void wait_until(Pred pred) {
  while (!pred()) std::this_thread::sleep_for(10ms);
}

void BM_HardwareControllerFeeding(benchmark::State& state) {
  bench::SerialisingApp app;
  auto hw = std::make_shared<hardware::SharedHardwareState>();
  measure(state, app, [&] {
    hardware::HardwareMonitor monitor(app, hw);
    monitor.feed_parameters = true;
    if (auto r = rt::block_on(monitor.start()); !r) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    std::this_thread::sleep_for(kRun);
    if (auto s = hw->lock()) (*s)->is_monitoring = false;
    wait_until([] { return hardware::live_metrics_loops() == 0 && hardware::live_parameter_loops() == 0; });
  });
}
BENCHMARK(BM_HardwareControllerFeeding)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ClockControllerFeeding(benchmark::State& state) {
  bench::SerialisingApp app;
  auto clock_state = std::make_shared<time_controller::SharedTimeState>();
  measure(state, app, [&] {
    if (auto r = time_controller::TimeState::start_monitoring(clock_state, app, true); !r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    std::this_thread::sleep_for(kRun);
    if (auto s = clock_state->lock()) (*s)->is_monitoring = false;
    wait_until([] { return time_controller::live_time_emitters() == 0; });
  });
}
BENCHMARK(BM_ClockControllerFeeding)->Iterations(1)->Unit(benchmark::kSecond);

// One metrics turn's two messages, turned into the bridge's text: through the trees (the record's
// tree, the injection's sorted tree, its write-form copy) against the text written straight.
hardware::HardwareData sample_reading() {
  hardware::HardwareData d;
  d.cpu_usage = 76.543212890625;
  d.cpu_cores = 8;
  d.memory_total = 25274458112;
  d.memory_used = 4293853184;
  d.memory_available = d.memory_total - d.memory_used;
  d.memory_usage_percent = 16.988903045803905;
  d.system_load = 3.35;
  d.uptime = 11048;
  d.timestamp = 1797421681028;
  return d;
}

void BM_HardwareTurnMessages(benchmark::State& state) {
  bench::SerialisingApp app;
  auto data = sample_reading();
  hardware::HardwareEnabledParameters on;
  on.memory_available = true;
  std::vector<mox::ParameterValue> values;
  bool trees = state.range(0) == 0;
  for (auto _ : state) {
    hardware::hardware_parameter_values(data, on, values);
    if (trees) {
      (void)app.emit_json("hardware_data_update", rec::write(data));
      (void)mox::emit_parameter_request(app, mox::parameter_records_request("inject_parameter_values", values, false, true));
    } else {
      (void)emit(app, "hardware_data_update", data);
      (void)mox::emit_parameter_records(app, "inject_parameter_values", values, false, true);
    }
  }
  state.SetLabel(trees ? "trees" : "text");
}
BENCHMARK(BM_HardwareTurnMessages)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();

// CPU cost of the audio level monitor as the program runs it: both streams open (the default source
// and the default sink's loopback) on a private PulseAudio daemon with a null sink, the default
// 33 ms interval, feeding on, for 30 s of wall time. The figure is this process's CPU time (the
// monitor thread and the PulseAudio client thread) over the wall time, as a share of one core; the
// daemon's own work is not in it. Printed as counters; nothing is asserted.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench_app.h"
#include "mox_parameters/controllers/audio/audio_monitor.h"
#include "support/pulse_daemon.h"

namespace {

using namespace kelvane;
using namespace std::chrono_literals;

constexpr auto kRun = 30s;

// Counts what the page would receive; serialises each payload as the bridge would.
double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_AudioMonitorBothStreams(benchmark::State& state) {
  testing::PulseDaemon daemon;
  if (!daemon.running()) {
    state.SkipWithError(daemon.error().c_str());
    return;
  }
  daemon.use();
  bench::SerialisingApp app("audio-data-update");
  auto audio_state = std::make_shared<audio::SharedAudioState>(audio::AudioState::create());
  for (auto _ : state) {
    auto cpu0 = process_cpu_seconds();
    auto wall0 = std::chrono::steady_clock::now();
    if (auto r = audio::AudioState::start_monitoring(audio_state, app, true); !r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    std::this_thread::sleep_for(kRun);
    if (auto s = audio_state->lock()) {
      (*s)->is_monitoring = false;
      (*s)->run->stop.request_stop();
    }
    while (audio::live_audio_monitors() != 0) std::this_thread::sleep_for(10ms);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    double cpu = process_cpu_seconds() - cpu0;
    state.counters["cpu_ms"] = cpu * 1000.0;
    state.counters["cpu_percent_of_core"] = cpu / wall * 100.0;
    state.counters["updates"] = static_cast<double>(app.matching.load());
    state.counters["emits"] = static_cast<double>(app.emits.load());
    state.counters["wall_s"] = wall;
  }
}
BENCHMARK(BM_AudioMonitorBothStreams)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

// The gamepad monitoring thread over SDL2 with one virtual pad attached and idle: CPU over 30 s, with
// nothing selected and with the avatar feed sending that pad.
// Printed as counters; nothing is asserted.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <ctime>
#include <thread>

#include "bench_app.h"
#include "fakes/gamepad/sdl_virtual_pad.h"
#include "mox_parameters/controllers/gamepad/gamepad_manager.h"

namespace {

using namespace kelvane;

constexpr std::chrono::seconds kWindow{30};

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_MonitorOneIdlePad(benchmark::State& state) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  int index = kelvane::testing::attach_virtual_pad("Bench Pad");
  if (index < 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  bench::SerialisingApp app;
  auto pads = std::make_shared<gamepad::SharedGamepadState>();
  for (auto _ : state) {
    if (auto started = gamepad::start_gamepad_monitor(app, pads, true); !started) {
      state.SkipWithError(started.error().c_str());
      break;
    }
    // With a selection the feed sends the pad's twenty values every cycle.
    if (state.range(0) != 0)
      if (auto s = pads->lock()) (*s)->selected_gamepad = "0";
    double before = process_cpu_seconds();
    std::this_thread::sleep_for(kWindow);
    double cpu = process_cpu_seconds() - before;
    if (auto s = pads->lock()) (*s)->is_monitoring = false;
    gamepad::join_gamepad_monitor();
    state.counters["cpu_ms_per_30s"] = cpu * 1000.0;
    state.counters["cpu_percent_of_one_core"] = cpu / static_cast<double>(kWindow.count()) * 100.0;
  }
  SDL_JoystickDetachVirtual(index);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

}  // namespace

BENCHMARK(BM_MonitorOneIdlePad)->ArgName("feeding")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();

// The gamepad monitoring thread over SDL2 with one virtual pad attached and idle: CPU over 30 s, with
// nothing selected and with the avatar feed sending that pad.
// Printed as counters, with the emits seen in the window; nothing is asserted, but a feeding run that
// sends no request fails, so a bench that measures nothing shows.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "bench_app.h"
#include "fakes/gamepad/sdl_virtual_pad.h"
#include "mox_parameters/controllers/gamepad/gamepad_manager.h"
#include "mox_parameters/core/relay_requests.h"

namespace {

using namespace kelvane;

constexpr std::chrono::seconds kWindow{30};
constexpr const char* kPadName = "Bench Pad";

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The id under which the monitor's first scan recorded the pad: SDL's instance id, which counts every
// joystick the process has opened, so not the device index.
std::optional<std::string> recorded_id(gamepad::SharedGamepadState& pads) {
  for (int i = 0; i < 200; ++i) {
    if (auto s = pads.lock())
      for (const auto& [id, pad] : (*s)->gamepads)
        if (pad.name == kPadName) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

void BM_MonitorOneIdlePad(benchmark::State& state) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  int index = kelvane::testing::attach_virtual_pad(kPadName);
  if (index < 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  bench::SerialisingApp app{std::string(mox::kParameterRequestEvent)};
  auto pads = std::make_shared<gamepad::SharedGamepadState>();
  bool feeding = state.range(0) != 0;
  for (auto _ : state) {
    if (auto started = gamepad::start_gamepad_monitor(app, pads, true); !started) {
      state.SkipWithError(started.error().c_str());
      break;
    }
    auto id = recorded_id(*pads);
    if (!id) {
      state.SkipWithError("the monitor never recorded the bench pad");
      break;
    }
    // With a selection the feed sends the pad's twenty values.
    if (feeding)
      if (auto s = pads->lock()) (*s)->selected_gamepad = *id;
    std::size_t emits = app.emits, bytes = app.bytes, requests = app.matching;
    double before = process_cpu_seconds();
    std::this_thread::sleep_for(kWindow);
    double cpu = process_cpu_seconds() - before;
    emits = app.emits - emits;
    bytes = app.bytes - bytes;
    requests = app.matching - requests;
    if (auto s = pads->lock()) (*s)->is_monitoring = false;
    gamepad::join_gamepad_monitor();
    state.counters["cpu_ms_per_30s"] = cpu * 1000.0;
    state.counters["cpu_percent_of_one_core"] = cpu / static_cast<double>(kWindow.count()) * 100.0;
    state.counters["emits"] = static_cast<double>(emits);
    state.counters["requests_per_s"] = static_cast<double>(requests) / static_cast<double>(kWindow.count());
    state.counters["bytes_per_s"] = static_cast<double>(bytes) / static_cast<double>(kWindow.count());
    state.SetLabel("pad " + *id);
    if (feeding && requests == 0) state.SkipWithError("the feed sent nothing for the selected pad");
  }
  SDL_JoystickDetachVirtual(index);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

}  // namespace

BENCHMARK(BM_MonitorOneIdlePad)->ArgName("feeding")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();

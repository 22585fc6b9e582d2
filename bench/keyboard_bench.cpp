// Both keyboard listeners (graph shortcuts and global hotkeys) on one real X server (Xvfb): CPU over
// 30 s with no key down and with a key held, and the delay from a key press sent through XTest to
// the hotkey being applied (200 presses). Printed as counters; nothing is asserted.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>

#include "graph_keyboard/keyboard_manager.h"
#include "mox_parameters/controllers/manual/hotkey_manager.h"
#include "platform/keyboard/x11_key_state_poller.h"
#include "shell/app_handle.h"
#include "support/xvfb.h"

namespace {

using namespace kelvane;
using Clock = std::chrono::steady_clock;

// Counts the hotkey applications it is told of.
class CountingApp : public AppHandle {
 public:
  Result<void> emit_json(std::string_view event, const OJson&) override {
    if (event != "custom_parameter_value_updated") return {};
    std::lock_guard lk(mutex_);
    ++applied_;
    changed_.notify_all();
    return {};
  }
  StateRegistry& states() override { return registry_; }
  bool wait_applied(std::size_t n) {
    std::unique_lock lk(mutex_);
    return changed_.wait_for(lk, std::chrono::seconds(1), [&] { return applied_ >= n; });
  }

 private:
  StateRegistry registry_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t applied_ = 0;
};

class NullTarget : public graph::ShortcutEventTarget {
 public:
  Result<bool> has_processor() override { return true; }
  Result<graph::SendOutcome> send_keyboard_shortcut(const std::string&, const std::string&) override {
    return graph::SendOutcome::Sent;
  }
};

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One active controller whose value binding "a" fires on every press.
std::shared_ptr<manual::SharedControllerState> bound_registry() {
  auto registry = std::make_shared<manual::SharedControllerState>();
  manual::CustomParameterController c;
  c.id = c.name = c.parameter_name = "KLVN_BENCH";
  c.max_value = 1;
  c.step_size = 1;
  c.is_active = true;
  c.keyboard_bindings.value_bindings = std::vector<manual::ValueBinding>{{"a", 1}};
  (*registry->lock())->controllers[c.id] = c;
  return registry;
}

struct Listeners {
  Listeners(CountingApp& app, const std::string& display)
      : graph(app, std::make_shared<NullTarget>(), [display] { return platform::open_x11_key_state_poller(display); }),
        hotkeys(app, bound_registry(), [display] { return platform::open_x11_key_state_poller(display); }) {
    (void)graph.register_shortcut("n1", "i1", "Ctrl+A", true);
    ok = graph.start() && hotkeys.start();
  }
  ~Listeners() {
    (void)graph.stop();
    (void)hotkeys.stop();
  }
  graph::GraphKeyboardManager graph;
  manual::HotkeyManager hotkeys;
  bool ok = false;
};

void measure_cpu(benchmark::State& state, bool hold_key) {
  kelvane::testing::Xvfb xvfb;
  if (auto why = xvfb.start(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  static CountingApp app;  // outlives the hotkey threads, which are never joined
  for (auto _ : state) {
    Listeners listeners(app, xvfb.display());
    if (!listeners.ok) {
      state.SkipWithError("listeners did not start");
      break;
    }
    if (hold_key) (void)xvfb.xdotool({"keydown", "a"});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto cpu0 = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(30));
    auto cpu = process_cpu_seconds() - cpu0;
    if (hold_key) (void)xvfb.xdotool({"keyup", "a"});
    state.counters["cpu_ms_per_30s"] = cpu * 1000.0;
    state.counters["cpu_percent_of_one_core"] = cpu / 30.0 * 100.0;
  }
}

void BM_BothListenersIdle(benchmark::State& state) { measure_cpu(state, false); }
void BM_BothListenersKeyHeld(benchmark::State& state) { measure_cpu(state, true); }

void BM_PressToHotkeyApplied(benchmark::State& state) {
  kelvane::testing::Xvfb xvfb;
  if (auto why = xvfb.start(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  // The presses go out as xdotool sends them (XTest), from this process so that starting a program
  // per press is not counted.
  Display* sender = XOpenDisplay(xvfb.display().c_str());
  if (!sender) {
    state.SkipWithError("cannot open the display to send keys");
    return;
  }
  KeyCode a = XKeysymToKeycode(sender, XK_a);
  static CountingApp app;  // outlives the hotkey threads, which are never joined
  std::vector<double> ms;
  for (auto _ : state) {
    Listeners listeners(app, xvfb.display());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (std::size_t i = 1; i <= 200; ++i) {
      auto t0 = Clock::now();
      XTestFakeKeyEvent(sender, a, True, 0);
      XFlush(sender);
      bool applied = app.wait_applied(i);
      auto t1 = Clock::now();
      XTestFakeKeyEvent(sender, a, False, 0);
      XFlush(sender);
      if (!applied) {
        state.SkipWithError("a press was not applied");
        break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      // Released for more than one poll before the next press.
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }
  XCloseDisplay(sender);
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["presses"] = static_cast<double>(ms.size());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["max_ms"] = ms.back();
}

BENCHMARK(BM_BothListenersIdle)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BothListenersKeyHeld)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PressToHotkeyApplied)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The foreground-window monitor on an Xvfb of its own: the time from a change of the root window's
// `_NET_ACTIVE_WINDOW` to the page event (the settle time included), and the CPU the running monitor
// takes while nothing changes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fake_desktop.h"
#include "support/xvfb.h"
#include "windows_focus/focus_monitor.h"

using namespace kelvane;

namespace {

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Desk {
  kelvane::testing::Xvfb xvfb;
  std::unique_ptr<kelvane::testing::FakeDesktop> desktop;
  std::string error;
  Desk() {
    error = xvfb.start();
    if (!error.empty()) return;
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    desktop = std::make_unique<kelvane::testing::FakeDesktop>(xvfb.display());
    desktop->set_manager(true);
  }
};

void BM_FocusChangeToPageEvent(benchmark::State& state) {
  Desk desk;
  if (!desk.error.empty()) return state.SkipWithError(desk.error.c_str());
  // Two windows of processes with different names: this one and its parent.
  Window a = desk.desktop->add_window(::getpid(), "a"), b = desk.desktop->add_window(::getppid(), "b");
  kelvane::testing::FakeApp app;
  auto monitor = windows_focus::WindowsFocusMonitor::create();
  if (!monitor->start(app)) return state.SkipWithError("the monitor did not start");
  bool flip = false;
  for (auto _ : state) {
    auto before = app.emitted("windows_focus_changed").size();
    desk.desktop->activate({flip ? a : b});
    flip = !flip;
    kelvane::testing::eventually([&] { return app.emitted("windows_focus_changed").size() > before; },
                                 std::chrono::seconds(5), std::chrono::milliseconds(1));
  }
  monitor->stop_monitoring();
}
BENCHMARK(BM_FocusChangeToPageEvent)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_IdleCpu(benchmark::State& state) {
  Desk desk;
  if (!desk.error.empty()) return state.SkipWithError(desk.error.c_str());
  kelvane::testing::FakeApp app;
  auto monitor = windows_focus::WindowsFocusMonitor::create();
  if (!monitor->start(app)) return state.SkipWithError("the monitor did not start");
  auto seconds = static_cast<double>(state.range(0));
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the start's first refresh settles
    auto cpu0 = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    state.counters["core_percent"] = (cpu_seconds() - cpu0) / seconds * 100;
  }
  monitor->stop_monitoring();
}
BENCHMARK(BM_IdleCpu)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

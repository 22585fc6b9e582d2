// CPU time of the graph keyboard listener polling a real X server (Xvfb) every 5 ms for 10 s.
// Printed as counters; nothing is asserted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <thread>

#include "graph_keyboard/keyboard_manager.h"
#include "platform/keyboard/x11_key_state_poller.h"
#include "shell/app_handle.h"

extern char** environ;

namespace {

using namespace kelvane;

class QuietApp : public AppHandle {
 public:
  Result<void> emit_json(std::string_view, const OJson&) override { return {}; }
  StateRegistry& states() override { return registry_; }

 private:
  StateRegistry registry_;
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

// Starts Xvfb on a display it picks itself; answers its pid and display name.
std::pair<pid_t, std::string> start_xvfb() {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, {}};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string fd = std::to_string(fds[1]);
  std::vector<const char*> argv{"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (rc == 0 && ::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (rc != 0 || number.empty()) return {-1, {}};
  return {pid, ":" + number};
}

void BM_KeyboardListenerCpuOnX11(benchmark::State& state) {
  auto [xvfb, display] = start_xvfb();
  if (xvfb <= 0) {
    state.SkipWithError("Xvfb could not be started");
    return;
  }
  QuietApp app;
  for (auto _ : state) {
    graph::GraphKeyboardManager m(app, std::make_shared<NullTarget>(),
                                  [d = display] { return platform::open_x11_key_state_poller(d); });
    (void)m.register_shortcut("n1", "i1", "Ctrl+A", true);
    auto cpu0 = process_cpu_seconds();
    if (!m.start()) {
      state.SkipWithError("listener did not start");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
    (void)m.stop();
    auto cpu = process_cpu_seconds() - cpu0;
    state.counters["cpu_ms_per_10s"] = cpu * 1000.0;
    state.counters["cpu_percent"] = cpu / 10.0 * 100.0;
  }
  ::kill(xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
}
BENCHMARK(BM_KeyboardListenerCpuOnX11)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

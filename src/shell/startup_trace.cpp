#include "shell/startup_trace.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/log.h"

namespace kelvane::startup_trace {
namespace {

double boot_clock_ms() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The process's start on the boot clock, from /proc (clock ticks, so 10 ms steps at worst).
double exec_ms() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return boot_clock_ms();
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  // Field 22 (starttime); fields 1 and 2 are before the ")".
  for (int i = 3; i <= 22 && (rest >> field); ++i) {
  }
  return std::strtod(field.c_str(), nullptr) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Trace {
  bool on = std::getenv("KELVANE_STARTUP_TRACE") != nullptr;
  double start = on ? exec_ms() : 0;
};

const Trace& trace() {
  static const Trace t;
  return t;
}

}  // namespace

bool enabled() { return trace().on; }

void step(std::string_view name) {
  if (!trace().on) return;
  log::err("[Startup] {:.1f} {}", boot_clock_ms() - trace().start, name);
}

}  // namespace kelvane::startup_trace

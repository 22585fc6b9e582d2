/*
 * Serves a frozen system time and a frozen steady time, each read and moved under one mutex, and
 * installs itself as the process clock through clock::set_for_test; advance moves both, set moves
 * only system time.
 */
#include "support/fake_clock.h"

namespace kelvane::testing {

std::shared_ptr<FakeClock> FakeClock::install(std::chrono::system_clock::time_point start) {
  auto c = std::make_shared<FakeClock>();
  c->system_ = start;
  c->steady_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  clock::set_for_test(c);
  return c;
}

std::chrono::system_clock::time_point FakeClock::system_now() {
  std::lock_guard lk(mutex_);
  return system_;
}

std::chrono::steady_clock::time_point FakeClock::steady_now() {
  std::lock_guard lk(mutex_);
  return steady_;
}

void FakeClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lk(mutex_);
  // system_clock's duration may be coarser than nanoseconds, and duration_cast truncates, so
  // system time can fall behind steady time by under one tick per call.
  system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  steady_ += d;
}

void FakeClock::set(std::chrono::system_clock::time_point t) {
  std::lock_guard lk(mutex_);
  system_ = t;
}

}  // namespace kelvane::testing

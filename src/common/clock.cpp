#include "common/clock.h"

#include <atomic>

namespace kelvane::clock {
namespace {
std::shared_ptr<Clock>& slot() {
  static std::shared_ptr<Clock> c;
  return c;
}
std::shared_ptr<Clock> current() { return std::atomic_load(&slot()); }
}  // namespace

std::chrono::system_clock::time_point system_now() {
  if (auto c = current()) return c->system_now();
  return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point steady_now() {
  if (auto c = current()) return c->steady_now();
  return std::chrono::steady_clock::now();
}

void set_for_test(std::shared_ptr<Clock> clock) { std::atomic_store(&slot(), std::move(clock)); }

}  // namespace kelvane::clock

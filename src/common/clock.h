#pragma once
// The time sources behind every stamp, replaceable in tests.
#include <chrono>
#include <memory>

namespace kelvane::clock {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point system_now() = 0;
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
};

std::chrono::system_clock::time_point system_now();
std::chrono::steady_clock::time_point steady_now();

// Tests only; nullptr restores the real clocks.
void set_for_test(std::shared_ptr<Clock> clock);

}  // namespace kelvane::clock

#pragma once
// A clock that stands still until a test moves it; installed while the object lives.
#include <chrono>
#include <memory>
#include <mutex>

#include "common/clock.h"

namespace kelvane::testing {

class FakeClock : public clock::Clock, public std::enable_shared_from_this<FakeClock> {
 public:
  static std::shared_ptr<FakeClock> install(std::chrono::system_clock::time_point start);
  ~FakeClock() override = default;

  std::chrono::system_clock::time_point system_now() override;
  std::chrono::steady_clock::time_point steady_now() override;
  void advance(std::chrono::nanoseconds d);
  void set(std::chrono::system_clock::time_point t);

 private:
  std::mutex mutex_;
  std::chrono::system_clock::time_point system_{};
  std::chrono::steady_clock::time_point steady_{};
};

// Puts the real clocks back when it goes out of scope.
struct FakeClockScope {
  explicit FakeClockScope(std::chrono::system_clock::time_point start) : clock(FakeClock::install(start)) {}
  ~FakeClockScope() { clock::set_for_test(nullptr); }
  std::shared_ptr<FakeClock> clock;
};

}  // namespace kelvane::testing

#pragma once
// The polling task's time: the steady clock and its timers, or a test's own; and the schedule of its
// polls on that time.
#include <chrono>
#include <memory>
#include <optional>

#include "common/runtime.h"

namespace kelvane::lol {

inline constexpr std::chrono::milliseconds kSlowPoll{5000};
inline constexpr std::chrono::milliseconds kFastPoll{100};

class PollClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~PollClock() = default;
  virtual time_point now() = 0;
  // Returns at once when `at` has passed.
  virtual rt::Task<void> sleep_until(time_point at) = 0;
};

std::shared_ptr<PollClock> steady_poll_clock();

// A fixed schedule of the current period; a late tick comes at once, without a burst of catch-up
// ticks. A switch of period polls at once, but only once in any slow period: otherwise the first
// tick of the new period is one fast period away, so a game client that flaps between answers and
// failures is asked at the fast rate at most.
class PollSchedule {
 public:
  using time_point = PollClock::time_point;
  using duration = std::chrono::steady_clock::duration;

  explicit PollSchedule(time_point start) : next_(start) {}

  time_point next() const { return next_; }
  // The tick due at next() came at `now`.
  void ticked(time_point now) {
    next_ += period_;
    if (next_ < now) next_ = now + period_;
  }
  void switch_to(duration period, time_point now) {
    period_ = period;
    const bool prompt = !last_prompt_ || now - *last_prompt_ >= kSlowPoll;
    if (prompt) last_prompt_ = now;
    next_ = prompt ? now : now + kFastPoll;
  }

 private:
  duration period_ = kSlowPoll;
  time_point next_;
  std::optional<time_point> last_prompt_;
};

}  // namespace kelvane::lol

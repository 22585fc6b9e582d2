/*
 * Gives the polling code one shared clock: it reads the steady clock and sleeps on an Asio steady
 * timer bound to the awaiting coroutine's executor.
 */
#include "mox_parameters/controllers/lol/poll_clock.h"

namespace kelvane::lol {
namespace {

class SteadyPollClock final : public PollClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  rt::Task<void> sleep_until(time_point at) override {
    // A deadline that has already passed returns without creating a timer.
    if (at <= now()) co_return;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    timer.expires_at(at);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
};

}  // namespace

std::shared_ptr<PollClock> steady_poll_clock() {
  static const auto clock = std::make_shared<SteadyPollClock>();
  return clock;
}

}  // namespace kelvane::lol

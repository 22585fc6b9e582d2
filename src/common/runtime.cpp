#include "common/runtime.h"

#include <algorithm>
#include <atomic>

#include "common/log.h"

namespace kelvane::rt {

namespace {
std::atomic<Runtime*> started{nullptr};
}  // namespace

Runtime& Runtime::get() {
  // Never destroyed: detached tasks and threads may still reach it while the process ends.
  static Runtime* instance = [] {
    auto* made = new Runtime();
    started.store(made, std::memory_order_release);
    return made;
  }();
  return *instance;
}

Runtime* Runtime::if_started() { return started.load(std::memory_order_acquire); }

Runtime::Runtime() : work_(asio::make_work_guard(io_)), blocking_(32) {
  unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  blocking_.join();
}

void Runtime::shutdown() {
  join_workers();
  blocking_.stop();
}

void Runtime::join_workers() {
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

void spawn(Task<void> task) { spawn_on(Runtime::get().executor(), std::move(task)); }

void spawn_on(asio::any_io_executor executor, Task<void> task) {
  asio::co_spawn(std::move(executor), std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      log::err("[Runtime] Task failed: {}", ex.what());
    } catch (...) {
      log::err("[Runtime] Task failed");
    }
  });
}

Task<void> sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(d);
  co_await timer.async_wait(asio::use_awaitable);
}

Interval::Interval(std::chrono::steady_clock::duration period) : period_(period) {}

Task<void> Interval::tick() {
  auto now = std::chrono::steady_clock::now();
  if (!next_) {
    next_ = now + period_;
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(*next_);
  co_await timer.async_wait(asio::use_awaitable);
  *next_ += period_;
  // After a long stall do not fire a burst of catch-up ticks.
  if (*next_ < std::chrono::steady_clock::now()) next_ = std::chrono::steady_clock::now() + period_;
}

std::chrono::milliseconds clamp_interval(std::int64_t ms) {
  return std::chrono::milliseconds(std::clamp<std::int64_t>(ms, kMinInterval.count(), 60'000));
}

std::chrono::milliseconds clamp_stored_interval(std::uint64_t ms) {
  return clamp_interval(static_cast<std::int64_t>(std::min<std::uint64_t>(ms, 60'000)));
}

}  // namespace kelvane::rt

#pragma once
// The one process-wide asynchronous runtime: a few worker threads around one io_context, detached
// coroutine tasks, timers and intervals, and a separate pool for blocking jobs.
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/result.h"

namespace kelvane::rt {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  // Started on first use; lives until the process ends.
  static Runtime& get();
  // The runtime if anything has used it yet, or null; never starts it.
  static Runtime* if_started();

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // For the end of the process: the workers stop and are joined, so none of them still runs while the
  // process goes; suspended tasks are never resumed. Blocking jobs already running are not waited for.
  void shutdown();
  // The workers stop and are joined; the blocking pool goes on, its threads ending with the process.
  void join_workers();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

 private:
  Runtime();
  ~Runtime();
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
};

// Starts a task that nobody awaits. An exception that escapes it is logged, never rethrown.
void spawn(Task<void> task);
// The same on a given executor (a strand, say).
void spawn_on(asio::any_io_executor executor, Task<void> task);

Task<void> sleep(std::chrono::steady_clock::duration d);

// Ticks at a fixed period; the first tick comes at once. A late tick fires at once, without a burst of
// catch-up ticks after a stall.
class Interval {
 public:
  explicit Interval(std::chrono::steady_clock::duration period);
  Task<void> tick();

 private:
  std::chrono::steady_clock::duration period_;
  std::optional<std::chrono::steady_clock::time_point> next_;
};

// The shortest wait that counts as one: every interval a command or stored setting can set is held to
// [10 ms, 60 s].
inline constexpr std::chrono::milliseconds kMinInterval{10};
std::chrono::milliseconds clamp_interval(std::int64_t ms);
// The same for a setting kept unsigned: a count too large for a signed one is simply long, never negative.
std::chrono::milliseconds clamp_stored_interval(std::uint64_t ms);

namespace detail {
// Named coroutines, not capturing coroutine lambdas: g++ 12 destroys a lambda's captures twice when the
// lambda is created inside a co_await expression.
template <class F>
Task<void> run_blocking_void(F f) {
  f();
  co_return;
}
template <class F>
Task<std::optional<std::invoke_result_t<F>>> run_blocking_value(F f) {
  co_return std::optional<std::invoke_result_t<F>>(f());
}
}  // namespace detail

// Runs `task` on `executor` and resumes the caller on its own executor with the result. The caller's
// cancellation is not handed on: Boost 1.81's co_spawn forwards it by a posted call that can outlive
// the spawned coroutine (a use after free). What runs there must bound its own time.
template <class T, class Executor>
Task<T> run_on(Executor executor, Task<T> task) {
  auto caller = co_await asio::this_coro::executor;
  auto token = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::bind_executor(caller, asio::use_awaitable));
  if constexpr (std::is_void_v<T>) {
    co_await asio::co_spawn(std::move(executor), std::move(task), token);
  } else {
    co_return co_await asio::co_spawn(std::move(executor), std::move(task), token);
  }
}

// Runs f on the blocking pool and resumes the caller on its own executor with f's result.
template <class F>
auto spawn_blocking(F f) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    auto job = detail::run_blocking_void(std::move(f));
    co_await run_on(Runtime::get().blocking_pool().get_executor(), std::move(job));
  } else {
    auto job = detail::run_blocking_value(std::move(f));
    auto out = co_await run_on(Runtime::get().blocking_pool().get_executor(), std::move(job));
    co_return std::move(*out);
  }
}

// The result of `task`, or the text "timed out" when it takes longer than `limit` (it is then cancelled).
template <class T>
Task<Result<T>> with_timeout(Task<T> task, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  if constexpr (std::is_void_v<T>) {
    auto r = co_await (std::move(task) || sleep(limit));
    if (r.index() == 0) co_return Result<void>{};
    co_return fail("timed out");
  } else {
    auto r = co_await (std::move(task) || sleep(limit));
    if (r.index() == 0) co_return Result<T>(std::move(std::get<0>(r)));
    co_return fail("timed out");
  }
}

// Runs a task on the runtime and waits for it from a thread that is not one of the runtime's.
template <class T>
T block_on(Task<T> task) {
  auto fut = asio::co_spawn(Runtime::get().executor(), std::move(task), asio::use_future);
  return fut.get();
}

}  // namespace kelvane::rt

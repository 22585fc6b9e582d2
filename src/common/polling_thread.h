#pragma once
// The back end's polling threads, each owned by whoever started it and every one alive also listed for
// the end of the process, which stops and joins them all before it exits. A stop reaches a thread
// through its stop token, which also cuts its pauses short, so a join waits for one turn at most.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace kelvane {

class PollingThread {
 public:
  using Body = std::move_only_function<void(std::stop_token)>;

  PollingThread() = default;
  // Runs `body` on a thread of its own, counted in `live` (when given) from now until the body has
  // returned and let go of what it holds. Throws std::system_error when no thread can be had, and
  // once the process is ending.
  explicit PollingThread(Body body, std::atomic<int>* live = nullptr);
  // Takes over a thread started elsewhere (a test's scripted one).
  explicit PollingThread(std::jthread thread);
  PollingThread(PollingThread&&) noexcept = default;
  // Joins the thread held before.
  PollingThread& operator=(PollingThread&& other) noexcept;
  // Joins.
  ~PollingThread();

  // Asks the thread to stop; does not wait.
  void request_stop();
  // Asks the thread to stop and waits for it; from the thread itself it only asks.
  void join();
  // For a thread no one waits for: the process holds it until it has ended or the process ends.
  void hand_to_process() &&;

  // Stops and joins every polling thread alive; none starts after it. At the end of the process.
  static void join_all();

  struct Handle;

 private:
  std::shared_ptr<Handle> handle_;
};

// Sleeps until `until`, or less when a stop is asked for; false then.
bool pause_until(std::stop_token stop, std::chrono::steady_clock::time_point until);
bool pause_for(std::stop_token stop, std::chrono::steady_clock::duration length);

}  // namespace kelvane

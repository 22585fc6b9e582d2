#pragma once
// A scripted keyboard for tests: the test sets which keys are down; every poller opened from it reads them.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keyboard/key_state_poller.h"

namespace kelvane::platform {

class FakeKeyboard : public std::enable_shared_from_this<FakeKeyboard> {
 public:
  static std::shared_ptr<FakeKeyboard> create();

  // The keys down from now on, in any order (read back sorted and without repeats).
  void press(KeyList keys);
  void release_all() { press({}); }
  // Opening fails with `text` (nullopt: opens again).
  void fail_open(std::optional<std::string> text);
  // Reading fails with `text` (nullopt: reads again).
  void fail_reads(std::optional<std::string> text);

  // Event-driven: a listener's wait for change sleeps until `press` changes the keys or it is woken,
  // as on X11. Off (the default): the wait is the listener's plain poll period.
  void set_event_driven(bool on);
  // How many waits returned because the keys changed, not a period or a wake.
  std::size_t woken_by_keys() const;

  PollerFactory opener();
  std::size_t reads() const;
  std::size_t opened() const;
  // Waits until `n` more reads than now have happened; false after the deadline.
  bool wait_reads(std::size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;
  // Waits until `n` reads in all have happened: after a start, whose first read may come before
  // the wait begins.
  bool wait_total_reads(std::size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;

  Result<KeyList> read(std::uint64_t& seen);
  void wait_for_change(std::uint64_t& seen, bool& woken, std::chrono::steady_clock::duration period);
  void wake(bool& woken);

 private:
  FakeKeyboard() = default;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  KeyList keys_;
  std::optional<std::string> open_error_, read_error_;
  std::size_t reads_ = 0, opened_ = 0, woken_by_keys_ = 0;
  std::uint64_t version_ = 0;
  bool event_driven_ = false;
};

}  // namespace kelvane::platform

#include "platform/keyboard/fake_key_state_poller.h"

#include <algorithm>
#include <thread>

namespace kelvane::platform {
namespace {

class FakePoller : public KeyStatePoller {
 public:
  explicit FakePoller(std::shared_ptr<FakeKeyboard> keyboard) : keyboard_(std::move(keyboard)) {}
  Result<KeyList> pressed_keys() override { return keyboard_->read(seen_); }
  void wait_for_change(std::chrono::steady_clock::duration period) override {
    keyboard_->wait_for_change(seen_, woken_, period);
  }
  void wake() override { keyboard_->wake(woken_); }

 private:
  std::shared_ptr<FakeKeyboard> keyboard_;
  std::uint64_t seen_ = 0;
  bool woken_ = false;  // under the keyboard's mutex
};

}  // namespace

std::shared_ptr<FakeKeyboard> FakeKeyboard::create() { return std::shared_ptr<FakeKeyboard>(new FakeKeyboard()); }

void FakeKeyboard::press(KeyList keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::lock_guard lk(mutex_);
  if (keys == keys_) return;
  keys_ = std::move(keys);
  ++version_;
  changed_.notify_all();
}

void FakeKeyboard::set_event_driven(bool on) {
  std::lock_guard lk(mutex_);
  event_driven_ = on;
}

std::size_t FakeKeyboard::woken_by_keys() const {
  std::lock_guard lk(mutex_);
  return woken_by_keys_;
}

void FakeKeyboard::fail_open(std::optional<std::string> text) {
  std::lock_guard lk(mutex_);
  open_error_ = std::move(text);
}

void FakeKeyboard::fail_reads(std::optional<std::string> text) {
  std::lock_guard lk(mutex_);
  read_error_ = std::move(text);
  changed_.notify_all();
}

PollerFactory FakeKeyboard::opener() {
  return [self = shared_from_this()]() -> Result<std::unique_ptr<KeyStatePoller>> {
    std::lock_guard lk(self->mutex_);
    if (self->open_error_) return fail(*self->open_error_);
    ++self->opened_;
    return std::make_unique<FakePoller>(self);
  };
}

std::size_t FakeKeyboard::reads() const {
  std::lock_guard lk(mutex_);
  return reads_;
}

std::size_t FakeKeyboard::opened() const {
  std::lock_guard lk(mutex_);
  return opened_;
}

bool FakeKeyboard::wait_reads(std::size_t n, std::chrono::milliseconds deadline) const {
  std::size_t target = reads() + n;
  return wait_total_reads(target, deadline);
}

bool FakeKeyboard::wait_total_reads(std::size_t n, std::chrono::milliseconds deadline) const {
  std::unique_lock lk(mutex_);
  return changed_.wait_for(lk, deadline, [&] { return reads_ >= n; });
}

Result<KeyList> FakeKeyboard::read(std::uint64_t& seen) {
  std::lock_guard lk(mutex_);
  ++reads_;
  seen = version_;
  changed_.notify_all();
  if (read_error_) return fail(*read_error_);
  return keys_;
}

void FakeKeyboard::wait_for_change(std::uint64_t& seen, bool& woken, std::chrono::steady_clock::duration period) {
  std::unique_lock lk(mutex_);
  if (!event_driven_) {
    lk.unlock();
    std::this_thread::sleep_for(period);
    return;
  }
  changed_.wait(lk, [&] { return woken || version_ != seen || read_error_; });
  if (!woken && version_ != seen) ++woken_by_keys_;
  woken = false;
}

void FakeKeyboard::wake(bool& woken) {
  std::lock_guard lk(mutex_);
  woken = true;
  changed_.notify_all();
}

}  // namespace kelvane::platform

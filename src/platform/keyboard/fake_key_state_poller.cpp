#include "platform/keyboard/fake_key_state_poller.h"

#include <algorithm>

namespace kelvane::platform {
namespace {

class FakePoller : public KeyStatePoller {
 public:
  explicit FakePoller(std::shared_ptr<FakeKeyboard> keyboard) : keyboard_(std::move(keyboard)) {}
  Result<KeyList> pressed_keys() override { return keyboard_->read(); }

 private:
  std::shared_ptr<FakeKeyboard> keyboard_;
};

}  // namespace

std::shared_ptr<FakeKeyboard> FakeKeyboard::create() { return std::shared_ptr<FakeKeyboard>(new FakeKeyboard()); }

void FakeKeyboard::press(KeyList keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::lock_guard lk(mutex_);
  keys_ = std::move(keys);
}

void FakeKeyboard::fail_open(std::optional<std::string> text) {
  std::lock_guard lk(mutex_);
  open_error_ = std::move(text);
}

void FakeKeyboard::fail_reads(std::optional<std::string> text) {
  std::lock_guard lk(mutex_);
  read_error_ = std::move(text);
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
  std::unique_lock lk(mutex_);
  auto target = reads_ + n;
  return changed_.wait_for(lk, deadline, [&] { return reads_ >= target; });
}

Result<KeyList> FakeKeyboard::read() {
  std::lock_guard lk(mutex_);
  ++reads_;
  changed_.notify_all();
  if (read_error_) return fail(*read_error_);
  return keys_;
}

}  // namespace kelvane::platform

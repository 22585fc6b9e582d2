#pragma once
// A mutex that remembers a holder leaving by exception, so later lockers learn the state may be torn.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace kelvane::sync {

inline constexpr std::string_view kPoisonedText = "poisoned lock: another task failed inside";

template <class T>
class Mutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), depth_(other.depth_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > depth_) owner_->poisoned_.store(true);
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    T& get() const { return owner_->value_; }

   private:
    friend class Mutex;
    Guard(Mutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), depth_(std::uncaught_exceptions()) {}
    Mutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int depth_;
  };

  Mutex() = default;
  template <class... A>
  explicit Mutex(std::in_place_t, A&&... args) : value_(std::forward<A>(args)...) {}
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  Result<Guard> lock() {
    std::unique_lock<std::mutex> lk(mutex_);
    if (poisoned_.load()) return fail(std::string(kPoisonedText));
    return Guard(this, std::move(lk));
  }

  // Nothing when another holder has it; the poisoned text when poisoned.
  Result<std::optional<Guard>> try_lock() {
    std::unique_lock<std::mutex> lk(mutex_, std::try_to_lock);
    if (!lk.owns_lock()) return std::optional<Guard>{};
    if (poisoned_.load()) return fail(std::string(kPoisonedText));
    return std::optional<Guard>(Guard(this, std::move(lk)));
  }

  bool is_poisoned() const { return poisoned_.load(); }

  // Tests only: the state a holder that threw would have left.
  void poison_for_test() {
    std::lock_guard<std::mutex> lk(mutex_);
    poisoned_.store(true);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace kelvane::sync

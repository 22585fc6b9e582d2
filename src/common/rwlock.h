#pragma once
// A fair read-write lock for tasks, which may be held across co_await. Waiters are served in arrival
// order: a waiting writer holds back readers that came after it, so writers never starve.

#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/pending.h"
#include "common/runtime.h"

namespace kelvane::rt {

template <class T>
class AsyncRwLock {
 public:
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    ReadGuard(const ReadGuard&) = delete;
    ~ReadGuard() {
      if (lock_) lock_->release(false);
    }
    const T& operator*() const { return lock_->value_; }
    const T* operator->() const { return &lock_->value_; }

   private:
    friend class AsyncRwLock;
    explicit ReadGuard(AsyncRwLock* l) : lock_(l) {}
    AsyncRwLock* lock_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    WriteGuard(const WriteGuard&) = delete;
    ~WriteGuard() {
      if (lock_) lock_->release(true);
    }
    T& operator*() const { return lock_->value_; }
    T* operator->() const { return &lock_->value_; }

   private:
    friend class AsyncRwLock;
    explicit WriteGuard(AsyncRwLock* l) : lock_(l) {}
    AsyncRwLock* lock_;
  };

  AsyncRwLock() = default;
  explicit AsyncRwLock(T value) : value_(std::move(value)) {}
  AsyncRwLock(const AsyncRwLock&) = delete;

  Task<ReadGuard> read() {
    co_await acquire(false);
    co_return ReadGuard(this);
  }
  Task<WriteGuard> write() {
    co_await acquire(true);
    co_return WriteGuard(this);
  }

  std::optional<ReadGuard> try_read() {
    std::lock_guard lk(mutex_);
    if (writer_ || !waiters_.empty()) return std::nullopt;
    ++readers_;
    return ReadGuard(this);
  }
  std::optional<WriteGuard> try_write() {
    std::lock_guard lk(mutex_);
    if (writer_ || readers_ > 0 || !waiters_.empty()) return std::nullopt;
    writer_ = true;
    return WriteGuard(this);
  }

 private:
  using Handler = Pending<boost::system::error_code>;
  struct Waiter {
    bool write;
    std::uint64_t id;
    Handler handler;
  };

  static void complete(Handler h, boost::system::error_code ec) { h.complete(ec); }

  // A cancelled wait (e.g. the loser of ||) leaves the queue and throws operation_aborted in its task.
  // Not a coroutine itself (a capturing lambda inside a co_await expression is destroyed twice by g++ 12).
  Task<void> acquire(bool write) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
        [this, write](auto handler) {
          std::unique_lock lk(mutex_);
          bool free_now = waiters_.empty() && !writer_ && (!write || readers_ == 0);
          if (!free_now) {
            auto id = ++next_id_;
            waiters_.push_back(Waiter{write, id, Handler(std::move(handler))});
            waiters_.back().handler.on_cancel([this, id] {
              // This function object dies with the handler: copy what it needs, complete last.
              AsyncRwLock* self = this;
              Handler h;
              {
                std::lock_guard lk2(self->mutex_);
                for (auto it = self->waiters_.begin(); it != self->waiters_.end(); ++it) {
                  if (it->id != id) continue;
                  h = std::move(it->handler);
                  self->waiters_.erase(it);
                  break;
                }
              }
              if (!h) return;
              self->release(false, true);
              complete(std::move(h), asio::error::operation_aborted);
            });
            return;
          }
          if (write)
            writer_ = true;
          else
            ++readers_;
          lk.unlock();
          complete(Handler(std::move(handler)), {});
        },
        asio::use_awaitable);
  }

  // Gives the lock to the waiters at the head of the queue; `regrant_only` after a waiter left.
  void release(bool write, bool regrant_only = false) {
    std::vector<Handler> ready;
    {
      std::lock_guard lk(mutex_);
      if (!regrant_only) {
        if (write)
          writer_ = false;
        else
          --readers_;
      }
      while (!waiters_.empty()) {
        auto& w = waiters_.front();
        if (w.write) {
          if (writer_ || readers_ > 0) break;
          writer_ = true;
          ready.push_back(std::move(w.handler));
          waiters_.pop_front();
          break;
        }
        if (writer_) break;
        ++readers_;
        ready.push_back(std::move(w.handler));
        waiters_.pop_front();
      }
    }
    for (auto& h : ready) complete(std::move(h), {});
  }

  std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> waiters_;
  std::uint64_t next_id_ = 0;
  T value_{};
};

}  // namespace kelvane::rt

#pragma once
// An unbounded multi-producer, single-consumer channel for tasks.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/pending.h"
#include "common/runtime.h"

namespace kelvane::rt {

inline constexpr std::string_view kChannelClosedText = "channel closed";

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool closed = false;
  // The one waiting receive; its id tells a late cancellation from the next receive.
  Pending<boost::system::error_code, std::optional<T>> waiter;
  std::uint64_t waiter_id = 0;

  // Must be called with the mutex held; hands the waiting receiver its value outside the lock.
  template <class Lock>
  void wake(Lock& lk, std::optional<T> value, boost::system::error_code ec = {}) {
    auto w = std::move(waiter);
    waiter = {};
    lk.unlock();
    w.complete(ec, std::move(value));
  }

  void close() {
    std::unique_lock lk(mutex);
    if (closed) return;
    closed = true;
    queue.clear();
    if (waiter) wake(lk, std::nullopt);
  }
};
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

template <class T>
class Sender {
 public:
  Sender(const Sender& o) : st_(o.st_) { add(); }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) {
    drop();
    st_ = std::move(o.st_);
    return *this;
  }
  ~Sender() { drop(); }

  // Fails with "channel closed" once the receiver is gone or the channel was closed.
  Result<void> send(T value) const {
    std::unique_lock lk(st_->mutex);
    if (st_->closed) return fail(std::string(kChannelClosedText));
    if (st_->waiter) {
      st_->wake(lk, std::optional<T>(std::move(value)));
      return {};
    }
    st_->queue.push_back(std::move(value));
    return {};
  }

  // Closes the channel for everyone: queued values are dropped, the receiver sees the end.
  void close() const { st_->close(); }
  bool is_closed() const {
    std::lock_guard lk(st_->mutex);
    return st_->closed;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) { add(); }
  void add() {
    std::lock_guard lk(st_->mutex);
    ++st_->senders;
  }
  void drop() {
    if (!st_) return;
    auto st = std::move(st_);  // outlives the lock below
    std::unique_lock lk(st->mutex);
    if (--st->senders == 0 && st->waiter && st->queue.empty()) st->wake(lk, std::nullopt);
  }
  std::shared_ptr<detail::ChannelState<T>> st_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      if (st_) st_->close();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (st_) st_->close();
  }

  // The next value; nothing once the channel is closed or every sender is gone. Supports
  // cancellation (e.g. racing a stop token with ||): a cancelled receive takes no value.
  // Not a coroutine itself (a capturing lambda inside a co_await expression is destroyed twice by g++ 12).
  Task<std::optional<T>> recv() {
    return asio::async_initiate<const asio::use_awaitable_t<>,
                                            void(boost::system::error_code, std::optional<T>)>(
        [st = st_](auto handler) {
          std::unique_lock lk(st->mutex);
          std::optional<T> ready;
          if (!st->queue.empty()) {
            ready = std::move(st->queue.front());
            st->queue.pop_front();
          } else if (!st->closed && st->senders > 0) {
            auto id = ++st->waiter_id;
            st->waiter = Pending<boost::system::error_code, std::optional<T>>(std::move(handler));
            st->waiter.on_cancel([st, id] {
              auto s = st;
              std::unique_lock lk2(s->mutex);
              if (s->waiter && s->waiter_id == id) s->wake(lk2, std::nullopt, asio::error::operation_aborted);
            });
            return;
          }
          lk.unlock();
          Pending<boost::system::error_code, std::optional<T>>(std::move(handler)).complete({}, std::move(ready));
        },
        asio::use_awaitable);
  }

  void close() {
    if (st_) st_->close();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) {}
  std::shared_ptr<detail::ChannelState<T>> st_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto st = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(st), Receiver<T>(st)};
}

}  // namespace kelvane::rt

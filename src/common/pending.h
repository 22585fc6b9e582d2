#pragma once
// A suspended wait, held until someone completes it: the task's handler with its own executor,
// on which it is resumed (never inline on the completing thread).
#include <boost/asio/any_completion_handler.hpp>

#include <tuple>

#include "common/runtime.h"

namespace kelvane::rt {

template <class... Args>
class Pending {
 public:
  Pending() = default;
  template <class Handler>
  explicit Pending(Handler&& handler)
      : ex_(asio::get_associated_executor(handler, Runtime::get().executor())),
        handler_(std::forward<Handler>(handler)) {}

  Pending(Pending&&) noexcept = default;
  // any_completion_handler's own move assignment (Boost 1.81) recurses without end; swap instead.
  Pending& operator=(Pending&& other) noexcept {
    ex_ = std::move(other.ex_);
    asio::any_completion_handler<void(Args...)> taken(std::move(other.handler_));
    handler_.swap(taken);
    return *this;
  }

  explicit operator bool() const { return static_cast<bool>(handler_); }

  // Runs `f` when the waiting task's operation is cancelled (e.g. it lost a race with ||). The
  // handler keeps a cancellation state of its own, so this must be set after it was taken over.
  template <class F>
  void on_cancel(F f) {
    if (!handler_) return;
    auto slot = handler_.get_cancellation_slot();
    if (slot.is_connected()) slot.assign([f = std::move(f)](asio::cancellation_type) mutable { f(); });
  }

  void complete(Args... args) { asio::post(ex_, Call{std::move(handler_), std::tuple<Args...>(std::move(args)...)}); }
  // The same as the continuation of the running handler: the task resumes on this thread once that
  // handler returns, rather than on another one woken for it.
  void complete_next(Args... args) { asio::defer(ex_, Call{std::move(handler_), std::tuple<Args...>(std::move(args)...)}); }

 private:
  // Move-only on purpose: any_completion_handler's converting constructor would take a copy of
  // itself as a new handler to wrap, without end.
  struct Call {
    asio::any_completion_handler<void(Args...)> handler;
    std::tuple<Args...> args;
    Call(asio::any_completion_handler<void(Args...)> h, std::tuple<Args...> a)
        : handler(std::move(h)), args(std::move(a)) {}
    Call(Call&&) = default;
    Call(const Call&) = delete;
    void operator()() { std::apply(std::move(handler), std::move(args)); }
  };
  asio::any_io_executor ex_;
  asio::any_completion_handler<void(Args...)> handler_;
};

}  // namespace kelvane::rt

#include "common/cancel.h"

namespace kelvane::rt {
namespace {
void complete(Pending<boost::system::error_code> h, boost::system::error_code ec) { h.complete(ec); }
}  // namespace

CancellationToken::CancellationToken() : st_(std::make_shared<State>()) {}

void CancellationToken::cancel_state(const std::shared_ptr<State>& st) {
  decltype(st->waiters) waiters;
  std::vector<std::weak_ptr<State>> children;
  {
    std::lock_guard lk(st->mutex);
    if (st->cancelled) return;
    st->cancelled = true;
    waiters.swap(st->waiters);
    children.swap(st->children);
  }
  for (auto& [id, h] : waiters) complete(std::move(h), {});
  for (auto& c : children)
    if (auto s = c.lock()) cancel_state(s);
}

void CancellationToken::cancel() const { cancel_state(st_); }

bool CancellationToken::is_cancelled() const {
  std::lock_guard lk(st_->mutex);
  return st_->cancelled;
}

// Not a coroutine itself (a capturing lambda inside a co_await expression is destroyed twice by g++ 12).
Task<void> CancellationToken::cancelled() const {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
      [st = st_](auto handler) {
        std::unique_lock lk(st->mutex);
        if (!st->cancelled) {
          auto id = ++st->next_id;
          st->waiters.emplace_back(id, Pending<boost::system::error_code>(std::move(handler)));
          st->waiters.back().second.on_cancel([st, id] {
            auto s = st;
            Pending<boost::system::error_code> h;
            {
              std::lock_guard lk2(s->mutex);
              for (auto it = s->waiters.begin(); it != s->waiters.end(); ++it) {
                if (it->first != id) continue;
                h = std::move(it->second);
                s->waiters.erase(it);
                break;
              }
            }
            if (h) complete(std::move(h), asio::error::operation_aborted);
          });
          return;
        }
        lk.unlock();
        complete(Pending<boost::system::error_code>(std::move(handler)), {});
      },
      asio::use_awaitable);
}

CancellationToken CancellationToken::child() const {
  CancellationToken c;
  bool already = false;
  {
    std::lock_guard lk(st_->mutex);
    if (st_->cancelled)
      already = true;
    else
      st_->children.push_back(c.st_);
  }
  if (already) c.cancel();
  return c;
}

}  // namespace kelvane::rt

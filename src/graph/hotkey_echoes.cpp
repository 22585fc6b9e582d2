/*
 * Keeps pending hotkey requests in a deque under one mutex, with the oldest at the front. remember
 * appends an entry with a rising ticket and drops the oldest once 64 are waiting. claim removes
 * the oldest entry for a hotkey, and forget removes an entry by ticket. Expired entries are pruned
 * from the front on both remember and claim.
 */
#include "graph/hotkey_echoes.h"

#include <algorithm>

#include "common/clock.h"

namespace kelvane::graph {

// Stops at the first entry that is still fresh, which works because entries are appended in send
// order. It is only called with the mutex already held.
void HotkeyEchoes::drop_expired() {
  const auto now = clock::steady_now();
  while (!pending_.empty() && now - pending_.front().sent > kEchoWindow) pending_.pop_front();
}

HotkeyEchoes::Ticket HotkeyEchoes::remember(std::string hotkey_id, Chain chain) {
  std::lock_guard lock(mutex_);
  drop_expired();
  if (pending_.size() >= kMaxPendingEchoes) pending_.pop_front();
  pending_.push_back({++last_ticket_, std::move(hotkey_id), std::move(chain), clock::steady_now()});
  return last_ticket_;
}

void HotkeyEchoes::forget(Ticket ticket) {
  std::lock_guard lock(mutex_);
  std::erase_if(pending_, [ticket](const Pending& p) { return p.ticket == ticket; });
}

std::optional<Chain> HotkeyEchoes::claim(std::string_view hotkey_id) {
  std::lock_guard lock(mutex_);
  drop_expired();
  auto it = std::ranges::find_if(pending_, [hotkey_id](const Pending& p) { return p.hotkey_id == hotkey_id; });
  if (it == pending_.end()) return std::nullopt;
  Chain chain = std::move(it->chain);
  pending_.erase(it);
  return chain;
}

std::size_t HotkeyEchoes::pending() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace kelvane::graph

/*
 * Keeps ids in arrival order in a deque beside a set for lookup; each call first drops entries
 * older than the window, then evicts the oldest when full.
 */
#include "twitch/eventsub/message_ids.h"

namespace kelvane::twitch {

void RecentMessageIds::forget_oldest() {
  ids_.erase(order_.front().first);
  order_.pop_front();
}

bool RecentMessageIds::repeated(const std::string& id, std::chrono::steady_clock::time_point now) {
  while (!order_.empty() && now - order_.front().second >= kWindow) forget_oldest();
  if (ids_.contains(id)) return true;
  if (order_.size() == kCapacity) forget_oldest();
  order_.emplace_back(id, now);
  ids_.insert(id);
  return false;
}

}  // namespace kelvane::twitch

#pragma once
// The service delivers at least once: the ids of the recent messages, so a repeat is dropped.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>

namespace kelvane::twitch {

class RecentMessageIds {
 public:
  static constexpr std::size_t kCapacity = 100;
  static constexpr std::chrono::minutes kWindow{10};

  // True when `id` was seen within the window among the last kCapacity ids; otherwise remembers it.
  bool repeated(const std::string& id, std::chrono::steady_clock::time_point now);

 private:
  void forget_oldest();

  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> order_;
  std::unordered_set<std::string> ids_;
};

}  // namespace kelvane::twitch

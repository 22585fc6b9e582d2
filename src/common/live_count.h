#pragma once
// Counts a thread or task from the moment it is made until its frame ends, so tests and benchmarks can
// see how many of a kind are alive (a start that follows a stop must settle to one).
#include <atomic>
#include <utility>

namespace kelvane {

class LiveToken {
 public:
  explicit LiveToken(std::atomic<int>& count) : count_(&count) { ++*count_; }
  LiveToken(LiveToken&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
  LiveToken& operator=(LiveToken&&) = delete;
  LiveToken(const LiveToken&) = delete;
  ~LiveToken() {
    if (count_) --*count_;
  }

 private:
  std::atomic<int>* count_;
};

}  // namespace kelvane

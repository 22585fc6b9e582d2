#pragma once
// The processor slot as the keyboard listener sees it: every event it would queue, recorded in order.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph_keyboard/shortcut_target.h"

namespace kelvane::testing {

class FakeShortcutTarget : public graph::ShortcutEventTarget {
 public:
  using Sent = std::pair<std::string, std::string>;  // node id, instance id

  Result<bool> has_processor() override {
    std::lock_guard lk(mutex_);
    if (poisoned_) return fail("poisoned lock: another task failed inside");
    return present_;
  }
  Result<graph::SendOutcome> send_keyboard_shortcut(const std::string& node_id,
                                                    const std::string& instance_id) override {
    std::lock_guard lk(mutex_);
    if (!present_) return graph::SendOutcome::NotSent;
    if (closed_) return fail("Failed to send keyboard shortcut event: channel closed");
    sent_.emplace_back(node_id, instance_id);
    return graph::SendOutcome::Sent;
  }

  void set_present(bool present) {
    std::lock_guard lk(mutex_);
    present_ = present;
  }
  void set_closed(bool closed) {
    std::lock_guard lk(mutex_);
    closed_ = closed;
  }
  void set_poisoned(bool poisoned) {
    std::lock_guard lk(mutex_);
    poisoned_ = poisoned;
  }
  std::vector<Sent> sent() const {
    std::lock_guard lk(mutex_);
    return sent_;
  }
  std::size_t count() const { return sent().size(); }
  void clear() {
    std::lock_guard lk(mutex_);
    sent_.clear();
  }

 private:
  mutable std::mutex mutex_;
  bool present_ = true, closed_ = false, poisoned_ = false;
  std::vector<Sent> sent_;
};

}  // namespace kelvane::testing

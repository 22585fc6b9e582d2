#pragma once
// A cancellation token shared by a task and whoever may stop it; child tokens end with their parent.

#include <memory>
#include <mutex>
#include <vector>

#include "common/pending.h"
#include "common/runtime.h"

namespace kelvane::rt {

class CancellationToken {
 public:
  CancellationToken();

  void cancel() const;
  bool is_cancelled() const;
  // Completes once the token is cancelled (at once when it already is). A cancelled wait
  // (e.g. the loser of ||) throws operation_aborted in its task.
  Task<void> cancelled() const;
  // A token that is cancelled with this one, and can also be cancelled alone.
  CancellationToken child() const;

 private:
  struct State {
    std::mutex mutex;
    bool cancelled = false;
    std::vector<std::pair<std::uint64_t, Pending<boost::system::error_code>>> waiters;
    std::uint64_t next_id = 0;
    std::vector<std::weak_ptr<State>> children;
  };
  static void cancel_state(const std::shared_ptr<State>& st);
  std::shared_ptr<State> st_;
};

}  // namespace kelvane::rt

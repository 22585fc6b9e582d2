#include "graph/launch_rates.h"

#include "common/log.h"

namespace kelvane::graph {
namespace {

// Past this many nodes the table starts again: a node forgotten only regains its burst.
constexpr std::size_t kMaxTracked = 4096;

}  // namespace

bool LaunchRates::allow(const std::string& instance_id, const std::string& node_id, std::string_view tag,
                        std::string_view label) {
  bool first_refusal = false;
  {
    std::lock_guard lk(mutex_);
    if (nodes_.size() >= kMaxTracked) nodes_.clear();
    Node& node = nodes_[{instance_id, node_id}];
    if (node.launches.take()) {
      node.refusing = false;
      return true;
    }
    first_refusal = !std::exchange(node.refusing, true);
  }
  if (first_refusal)
    log::out("{} {} launches more than {} times a second - refusing until it slows down", tag, log::escape(label),
             kLaunchesPerSecond);
  return false;
}

}  // namespace kelvane::graph

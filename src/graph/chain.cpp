#include "graph/chain.h"

#include "common/log.h"

namespace kelvane::graph {

RunBudget::~RunBudget() {
  if (auto n = hop_limits_.load(); n > 1)
    log::out("[GraphProcessor] Hop limit of {} reached by {} more chains of the same event", kHopLimit, n - 1);
}

bool RunBudget::draw() {
  if (stops_work()) return false;
  // Concurrent draws may pass the check together; only those within the budget run.
  if (used_.fetch_add(1) < limit_) return true;
  return !stops_work();
}

bool RunBudget::stops_work() {
  if (used_.load() < limit_) return false;
  if (!told_spent_.exchange(true))
    log::out("[GraphProcessor] Run budget of {} node runs spent for one event - stopping propagation", limit_);
  return true;
}

void RunBudget::hop_limit_reached(const std::string& instance_id, const std::string& node_id) {
  if (hop_limits_.fetch_add(1) > 0) return;
  log::out("[GraphProcessor] Hop limit of {} reached at node {} in instance {} - stopping propagation", kHopLimit,
           log::escape(node_id), log::escape(instance_id));
}

bool Chain::may_go_on(const std::string& instance_id, const std::string& node_id) const {
  if (budget->stops_work()) return false;
  if (hops < kHopLimit) return true;
  budget->hop_limit_reached(instance_id, node_id);
  return false;
}

}  // namespace kelvane::graph

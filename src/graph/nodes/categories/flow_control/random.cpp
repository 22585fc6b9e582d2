// Continues along one outgoing edge picked uniformly at random (a target reached by two edges is twice
// as likely).
#include <random>

#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"

namespace kelvane::graph::kinds {
namespace {

// Callers must pass at least 1; execute checks for an empty target list before calling. Each
// thread seeds its own generator once, so concurrent executions share no generator state, and for
// n = 3 the result is 0, 1 or 2 with equal chance.
std::size_t draw_index(std::size_t n) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator);
}

class RandomNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const std::string label = log::escape(ctx.node.label());
    log::out("[RandomNode] Random node triggered: {}", label);
    auto targets = get_connected_targets(ctx);
    if (targets.empty()) {
      log::out("[RandomNode] Random node {} has no connected outputs", label);
      co_return NodeExecutionResult::Stop();
    }
    // The index is 0-based and logged as i + 1, so with three targets a draw of 2 prints "path 3
    // of 3"; only that one target is handed back to run.
    const std::size_t i = draw_index(targets.size());
    log::out("[RandomNode] Random node {} selected path {} of {} (target: {})", label, i + 1, targets.size(),
             log::escape(targets[i]));
    co_return NodeExecutionResult::ExecuteTargets({targets[i]});
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_random() { return std::make_shared<RandomNode>(); }

}  // namespace kelvane::graph::kinds

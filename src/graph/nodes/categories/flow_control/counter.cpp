// Lets propagation through on every N-th execution. The count lives in the stored node's data and is
// read, counted and reset under one hold of the instance list's lock, so concurrent executions never
// lose a count.
#include <limits>

#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"

namespace kelvane::graph::kinds {
namespace {

struct Counted {
  std::uint64_t count = 0;   // this execution's count
  bool reached = false;
};

class CounterNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const std::string label = log::escape(ctx.node.label());
    const std::uint64_t target = ctx.node.get_u64("targetCount").value_or(1);

    std::optional<Counted> counted;
    {
      auto g = ctx.instances->lock();
      if (!g) co_return fail(fmt::format("Failed to lock instances: {}", g.error()));
      if (!(*g)->find(ctx.instance_id)) {
        log::out("[CounterNode] Instance {} not found", log::escape(ctx.instance_id));
        co_return NodeExecutionResult::Stop();
      }
      const bool found = (*g)->edit_node(ctx.instance_id, ctx.node.id, [&](GraphNode& stored) {
        const std::uint64_t before = stored.get_u64("currentCount").value_or(0);
        // Saturates: a count sent in at the top of the range still fires instead of wrapping to 0.
        const std::uint64_t c = before == std::numeric_limits<std::uint64_t>::max() ? before : before + 1;
        log::out("[CounterNode] Counter {} incremented: {}/{}", label, c, target);
        const bool reached = c >= target;
        stored.set_data_value("currentCount", reached ? std::uint64_t{0} : c);
        counted = Counted{c, reached};
      });
      if (!found) {
        log::out("[CounterNode] Node {} not found in instance {}", log::escape(ctx.node.id),
                 log::escape(ctx.instance_id));
        co_return NodeExecutionResult::Stop();
      }
    }

    // The event goes out after the lock is released; its payload is this execution's own count.
    OJson payload = {{"instanceId", ctx.instance_id},
                     {"nodeId", ctx.node.id},
                     {"currentCount", counted->reached ? std::uint64_t{0} : counted->count},
                     {"targetCount", target}};
    if (auto r = ctx.app().emit_json("graph_node_data_updated", payload); !r)
      log::out("[CounterNode] Failed to emit node update event: {}", log::escape(r.error()));

    if (!counted->reached) {
      log::out("[CounterNode] Counter {} not yet at target, waiting for more triggers", label);
      co_return NodeExecutionResult::Stop();
    }
    log::out("[CounterNode] Counter {} reached target, firing output and auto-resetting", label);
    co_return NodeExecutionResult::Continue();
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_counter() { return std::make_shared<CounterNode>(); }

}  // namespace kelvane::graph::kinds

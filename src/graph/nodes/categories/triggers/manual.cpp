// Started by the user from the page; starts its successors itself through the engine's channel, so its
// edges carry no edge event and each successor runs as an execution of its own.
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"

namespace kelvane::graph::kinds {
namespace {

class ManualTriggerNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    log::out("[ManualTriggerNode] Manual trigger executed for node: {}", log::escape(ctx.node.id));
    if (auto r = emit_node_triggered(ctx); !r) co_return fail(r.error());
    (void)trigger_connected_nodes(ctx);  // prints its own failures
    co_return NodeExecutionResult::Stop();
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_manual_trigger() { return std::make_shared<ManualTriggerNode>(); }

}  // namespace kelvane::graph::kinds

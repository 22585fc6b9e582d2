// Fired by the engine when the foreground application changes to or away from the node's target; the
// engine has written the new application into the node before it runs.
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

class WindowsFocusTriggerNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    log::out("[WindowsFocusTriggerNode] Windows focus trigger executed: {}", log::escape(ctx.node.label()));
    co_return announce(ctx);
  }

  // Nothing of the node lives outside the graph.
  rt::Task<Result<NodeExecutionResult>> cleanup(const NodeExecutionContext&) override {
    co_return NodeExecutionResult::Stop();
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_windows_focus_trigger() { return std::make_shared<WindowsFocusTriggerNode>(); }

}  // namespace kelvane::graph::kinds

// Fired by the graph keyboard poller for the combination registered for the node. A removed node asks
// the page to withdraw its shortcut; the page then calls the unregister command.
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

class KeyboardTriggerNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    log::out("[KeyboardTriggerNode] Keyboard trigger executed: {}", log::escape(ctx.node.label()));
    co_return announce(ctx);
  }

  rt::Task<Result<NodeExecutionResult>> cleanup(const NodeExecutionContext& ctx) override {
    OJson payload = {{"nodeId", ctx.node.id}, {"instanceId", ctx.instance_id}};
    if (auto r = ctx.app().emit_json("unregister_keyboard_shortcut", payload); !r) {
      log::out("[KeyboardTriggerNode] Failed to emit unregister shortcut event: {}", log::escape(r.error()));
      co_return fail(fmt::format("Failed to unregister keyboard shortcut: {}", r.error()));
    }
    log::out("[KeyboardTriggerNode] Requested keyboard shortcut cleanup for node: {}", log::escape(ctx.node.id));
    co_return NodeExecutionResult::Stop();
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_keyboard_trigger() { return std::make_shared<KeyboardTriggerNode>(); }

}  // namespace kelvane::graph::kinds

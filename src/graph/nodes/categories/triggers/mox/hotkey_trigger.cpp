// Fired by the engine for a VTube Studio hotkey whose id equals the node's `moxHotkeyId`.
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

class HotkeyTriggerNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    log::out("[HotkeyTriggerNode] Hotkey trigger executed: {}", log::escape(ctx.node.label()));
    co_return announce(ctx);
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_hotkey_trigger() { return std::make_shared<HotkeyTriggerNode>(); }

}  // namespace kelvane::graph::kinds

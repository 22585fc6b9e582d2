// Triggers one of the avatar's VTube Studio hotkeys. The hotkey comes back as a hotkey event, which
// continues this chain.
#include "common/log.h"
#include "graph/nodes/categories/actions/mox/mox_request.h"
#include "graph/nodes/categories/node_kinds.h"

namespace kelvane::graph::kinds {
namespace {

class HotkeyActionNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    auto id = ctx.node.get_string("actionHotkeyId");
    // Without a hotkey id the node logs and continues the chain rather than failing.
    if (!id) {
      log::out("[HotkeyActionNode] Hotkey output node has no hotkey ID set: {}", log::escape(ctx.node.label()));
      co_return NodeExecutionResult::Continue();
    }
    log::out("[HotkeyActionNode] Executing hotkey: {}",
             log::escape(ctx.node.get_string("actionHotkeyDisplay").value_or("Unknown Hotkey")));
    // The ticket is taken before the request is sent, so the echoed hotkey event finds it waiting.
    // It is taken only when the context offers echo tracking.
    std::optional<HotkeyEchoes::Ticket> echo;
    if (ctx.hotkey_echoes) echo = ctx.hotkey_echoes->remember(*id, ctx.chain);
    if (auto r = send_mox_request(ctx, "trigger_mox_hotkey", {{"hotkey_id", *id}}); !r) {
      // A request that was never sent brings no echo, so the ticket is dropped before the failure
      // is returned.
      if (echo) ctx.hotkey_echoes->forget(*echo);
      log::out("[HotkeyActionNode] Failed to send MOX hotkey trigger request: {}", log::escape(r.error()));
      co_return fail(fmt::format("Failed to trigger MOX hotkey: {}", r.error()));
    }
    co_return NodeExecutionResult::Continue();
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_hotkey_action() { return std::make_shared<HotkeyActionNode>(); }

}  // namespace kelvane::graph::kinds

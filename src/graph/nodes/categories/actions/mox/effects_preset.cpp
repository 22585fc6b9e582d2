// Applies an effects preset that the page keeps. Unlike the other avatar actions, a node without a
// usable preset id is an error.

#include "common/log.h"
#include "common/utf8.h"
#include "graph/nodes/categories/actions/mox/mox_request.h"
#include "graph/nodes/categories/node_kinds.h"

namespace kelvane::graph::kinds {
namespace {

// Sends the page a request naming the preset. It fails the execution, rather than continuing, when
// the id is missing or blank or when the request cannot be sent.
class EffectsPresetActionNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    auto id = ctx.node.get_string("presetId");
    if (!id) {
      auto message = fmt::format("Effects preset node '{}' has no preset ID configured", ctx.node.label());
      log::out("[EffectsPresetActionNode] {}", log::escape(message));
      co_return fail(message);
    }
    // The display name is used only in log lines and failure messages; the request carries the id
    // alone.
    const std::string display = ctx.node.get_string("presetDisplay").value_or("Unknown Effects Preset");
    log::out("[EffectsPresetActionNode] Executing MOX effects preset node: {} (ID: {})", log::escape(display),
             log::escape(*id));
    // A present but blank id is refused only after the executing line is logged, so the log still
    // shows what the node held.
    if (utf8::is_blank(*id)) co_return fail("Effects preset ID is empty");

    log::out("[EffectsPresetActionNode] Sending effects preset request to frontend for: {}", log::escape(display));
    if (auto r = send_mox_request(ctx, "trigger_mox_effects_preset", {{"preset_id", *id}}); !r) {
      // The returned message carries the display name unescaped; only the logged copy is escaped.
      auto message = fmt::format("Failed to send MOX effects preset request for '{}': {}", display, r.error());
      log::out("[EffectsPresetActionNode] {}", log::escape(message));
      co_return fail(message);
    }
    log::out("[EffectsPresetActionNode] Successfully sent effects preset request for: {}", log::escape(display));
    co_return NodeExecutionResult::Continue();
  }
};

}  // namespace

// Each call makes a new executor.
std::shared_ptr<NodeExecutor> make_effects_preset_action() { return std::make_shared<EffectsPresetActionNode>(); }

}  // namespace kelvane::graph::kinds

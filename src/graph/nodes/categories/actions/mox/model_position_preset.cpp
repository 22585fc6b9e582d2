// Moves the model to a position preset that the page keeps; the back end only names the preset.
#include "common/log.h"
#include "graph/nodes/categories/actions/mox/mox_request.h"
#include "graph/nodes/categories/node_kinds.h"

namespace kelvane::graph::kinds {
namespace {

class ModelPositionPresetActionNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    auto id = ctx.node.get_string("presetId");
    // Without a preset id the node logs and continues the chain, unlike the effects preset node,
    // which fails.
    if (!id) {
      log::out("[ModelPositionPresetActionNode] Model position preset action node has no preset ID set: {}",
               log::escape(ctx.node.label()));
      co_return NodeExecutionResult::Continue();
    }
    // The display name serves only this line; the request names the preset by id alone.
    log::out("[ModelPositionPresetActionNode] Applying position preset: {}",
             log::escape(ctx.node.get_string("presetDisplay").value_or("Unknown Preset")));
    // A failed send is logged and then fails the execution with the request's error text.
    if (auto r = send_mox_request(ctx, "trigger_mox_model_position_preset", {{"preset_id", *id}}); !r) {
      log::out("[ModelPositionPresetActionNode] Failed to send MOX model position preset request: {}",
               log::escape(r.error()));
      co_return fail(fmt::format("Failed to apply MOX model position preset: {}", r.error()));
    }
    co_return NodeExecutionResult::Continue();
  }
};

}  // namespace

// Each call makes a new executor.
std::shared_ptr<NodeExecutor> make_model_position_preset_action() {
  return std::make_shared<ModelPositionPresetActionNode>();
}

}  // namespace kelvane::graph::kinds

// Loads another avatar model.
#include "common/log.h"
#include "graph/nodes/categories/actions/mox/mox_request.h"
#include "graph/nodes/categories/node_kinds.h"

namespace kelvane::graph::kinds {
namespace {

class ModelSelectActionNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    auto id = ctx.node.get_string("actionModelId");
    // Without a model id the node logs and continues the chain instead of failing.
    if (!id) {
      log::out("[ModelSelectActionNode] Model select node has no model ID set: {}", log::escape(ctx.node.label()));
      co_return NodeExecutionResult::Continue();
    }
    // The display name appears only in the log; the request carries the model id alone.
    log::out("[ModelSelectActionNode] Switching to model: {}",
             log::escape(ctx.node.get_string("actionModelDisplay").value_or("Unknown Model")));
    // A failed send is logged and returned as the execution's failure.
    if (auto r = send_mox_request(ctx, "trigger_mox_model_change", {{"model_id", *id}}); !r) {
      log::out("[ModelSelectActionNode] Failed to send MOX model change request: {}", log::escape(r.error()));
      co_return fail(fmt::format("Failed to switch MOX model: {}", r.error()));
    }
    co_return NodeExecutionResult::Continue();
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_model_select_action() { return std::make_shared<ModelSelectActionNode>(); }

}  // namespace kelvane::graph::kinds

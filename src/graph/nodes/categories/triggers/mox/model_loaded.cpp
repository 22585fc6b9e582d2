// Fired when a model is loaded: any model, or only the one named by `targetModelId`.
#include "common/log.h"
#include "graph/event_handlers/kind_decisions.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

// Besides executing, this kind answers the ModelLoadedDecision test in should_trigger; execute
// itself only announces and continues.
class ModelLoadedTriggerNode : public NodeExecutor, public ModelLoadedDecision {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    log::out("[ModelLoadedTriggerNode] Model loaded trigger executed: {}", log::escape(ctx.node.label()));
    co_return announce(ctx);
  }

  // With targetModelId "abc", only a load whose id is "abc" fires. A missing or empty target fires
  // on any load, and model_loaded false never fires.
  bool should_trigger(const NodeExecutionContext& ctx, bool model_loaded, const std::string& model_id) override {
    auto target = ctx.node.get_string("targetModelId");
    if (target && !target->empty()) return model_loaded && model_id == *target;
    return model_loaded;
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_model_loaded_trigger() { return std::make_shared<ModelLoadedTriggerNode>(); }

}  // namespace kelvane::graph::kinds

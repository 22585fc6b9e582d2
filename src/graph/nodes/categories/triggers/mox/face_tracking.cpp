// Fired by the engine when the tracking state the node watches is found or lost; the engine applies
// the node's `trackingType` / `triggerOn` test before running it.
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

class FaceTrackingTriggerNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    log::out("[FaceTrackingTriggerNode] Face tracking trigger executed: {}", log::escape(ctx.node.label()));
    co_return announce(ctx);
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_face_tracking_trigger() { return std::make_shared<FaceTrackingTriggerNode>(); }

}  // namespace kelvane::graph::kinds

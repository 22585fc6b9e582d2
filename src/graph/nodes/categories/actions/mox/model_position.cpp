// Moves, turns or resizes the model relative to where it is; zero amounts are left out of the request.
#include <algorithm>

#include "common/log.h"
#include "common/text.h"
#include "graph/nodes/categories/actions/mox/mox_request.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/node_values.h"

namespace kelvane::graph::kinds {
namespace {

constexpr double kMaxFadeSeconds = 2.0;

class ModelPositionActionNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const GraphNode& node = ctx.node;
    // Absent values read as 0, so an absent amount and an amount of zero are treated alike.
    const double x = data_number(node, "positionX").value_or(0);
    const double y = data_number(node, "positionY").value_or(0);
    const double rotation = data_number(node, "rotation").value_or(0);
    const double size = data_number(node, "size").value_or(0);
    // The fade is clamped to 0 through kMaxFadeSeconds: a fadeTime of 5 becomes 2, and -1 becomes
    // 0.
    const double fade = std::clamp(data_number(node, "fadeTime").value_or(0), 0.0, kMaxFadeSeconds);

    // The fade alone does not count: with all four amounts zero, nothing is sent and the chain
    // continues without error.
    if (x == 0 && y == 0 && rotation == 0 && size == 0) {
      log::out("[ModelPositionActionNode] No movement values specified: {}", log::escape(node.label()));
      co_return NodeExecutionResult::Continue();
    }
    log::out("[ModelPositionActionNode] Moving model: X:{}, Y:{}, R:{}, S:{}, F:{}s", text::f64(x), text::f64(y),
             text::f64(rotation), text::f64(size), text::f64(fade));

    // The fade time and the relative flag are always sent. For x = 10 with the rest zero, the data
    // is {timeInSeconds, valuesAreRelativeToModel, positionX: 10}.
    OJson data = {{"timeInSeconds", fade}, {"valuesAreRelativeToModel", true}};
    if (x != 0) data["positionX"] = x;
    if (y != 0) data["positionY"] = y;
    if (rotation != 0) data["rotation"] = rotation;
    if (size != 0) data["size"] = size;
    // A failed send fails the execution with the request's error text.
    if (auto r = send_mox_request(ctx, "trigger_mox_model_move", std::move(data)); !r) {
      log::out("[ModelPositionActionNode] Failed to send MOX model move request: {}", log::escape(r.error()));
      co_return fail(fmt::format("Failed to move MOX model: {}", r.error()));
    }
    co_return NodeExecutionResult::Continue();
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_model_position_action() { return std::make_shared<ModelPositionActionNode>(); }

}  // namespace kelvane::graph::kinds

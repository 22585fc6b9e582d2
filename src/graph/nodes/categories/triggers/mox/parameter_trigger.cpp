// Fired when a watched avatar parameter changes so that the node's condition holds: an operator on the
// threshold, combined over the old and the new value by a mode.
#include <cmath>
#include <limits>

#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/node_values.h"
#include "graph/nodes/categories/triggers/announce.h"
#include "graph/triggers/trigger_decisions.h"

namespace kelvane::graph::kinds {
namespace {

std::string operator_for(const std::optional<std::string>& named) {
  if (!named) return ">";
  const auto& c = *named;
  if (c == "equals") return "==";
  if (c == "lessThan") return "<";
  if (c == "lessEqual") return "<=";
  if (c == "greaterThan") return ">";
  if (c == "greaterEqual") return ">=";
  if (c == "onChange" || c == "increase" || c == "decrease") return "any";
  return ">";
}

std::string mode_for(const std::optional<std::string>& named) {
  if (named == "onChange") return "change";
  if (named == "increase") return "increase";
  if (named == "decrease") return "decrease";
  return "once";
}

// The operator on one value; none for an operator this kind does not know.
std::optional<bool> holds(const std::string& op, double v, double threshold) {
  if (op == "<") return v < threshold;
  if (op == "<=") return v <= threshold;
  if (op == ">") return v > threshold;
  if (op == ">=") return v >= threshold;
  if (op == "==") return std::fabs(v - threshold) < 0.001;
  if (op == "any") return true;
  return std::nullopt;
}

class MOXParameterTriggerNode : public NodeExecutor, public ParameterChangeDecision {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override { co_return announce(ctx); }

  bool should_trigger(const NodeExecutionContext& ctx, const std::string& parameter_name, double old_value,
                      double new_value) override {
    const GraphNode& node = ctx.node;
    auto parameter = node.get_string("parameterId");
    if (!parameter) {
      log::out("[MOXParameterTriggerNode] No parameterId configured for node {}", node.id);
      return false;
    }
    if (*parameter != parameter_name) return false;

    auto named = node.get_string("triggerCondition");
    std::string op = node.get_string("condition").value_or(operator_for(named));
    std::string mode = node.get_string("triggerMode").value_or(mode_for(named));
    double threshold = data_number(node, "thresholdValue").value_or(0.5);

    auto now = holds(op, new_value, threshold);
    auto before = holds(op, old_value, threshold);
    if (!now) log::out("[MOXParameterTriggerNode] Unknown condition: {}", op);
    bool c_new = now.value_or(false);
    bool c_old = before.value_or(false);

    if (mode == "once") return c_new && !c_old;
    if (mode == "twice") return c_new != c_old;
    if (mode == "change") return c_new && std::fabs(new_value - old_value) > std::numeric_limits<double>::epsilon();
    if (mode == "increase") return c_new && new_value > old_value;
    if (mode == "decrease") return c_new && new_value < old_value;
    log::out("[MOXParameterTriggerNode] Unknown trigger mode: {}", mode);
    return false;
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_parameter_trigger() { return std::make_shared<MOXParameterTriggerNode>(); }

}  // namespace kelvane::graph::kinds

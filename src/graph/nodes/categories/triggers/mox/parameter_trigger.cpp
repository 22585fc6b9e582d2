// Fired when a watched avatar parameter changes so that the node's condition holds: an operator on the
// threshold, combined over the old and the new value by a mode.
#include <cmath>
#include <limits>

#include "common/log.h"
#include "graph/event_handlers/kind_decisions.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/node_values.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

// The comparisons a node can ask for. A raw `condition` names only the strict ones, equality and "any";
// the inclusive ones come only from the named conditions.
enum class Comparison { Less, LessEqual, Greater, GreaterEqual, Equal, Any, Unknown };

// Only these four symbols are recognised; any other text, "<=" and ">=" included, gives Unknown,
// which never holds.
Comparison comparison_for(const std::string& raw) {
  if (raw == "<") return Comparison::Less;
  if (raw == ">") return Comparison::Greater;
  if (raw == "==") return Comparison::Equal;
  if (raw == "any") return Comparison::Any;
  return Comparison::Unknown;
}

// A missing or unrecognised name falls back to Greater. The change-style names map to Any, so the
// mode alone decides whether they fire.
Comparison comparison_for(const std::optional<std::string>& named) {
  if (!named) return Comparison::Greater;
  const auto& c = *named;
  if (c == "equals") return Comparison::Equal;
  if (c == "lessThan") return Comparison::Less;
  if (c == "lessEqual") return Comparison::LessEqual;
  if (c == "greaterThan") return Comparison::Greater;
  if (c == "greaterEqual") return Comparison::GreaterEqual;
  if (c == "onChange" || c == "increase" || c == "decrease") return Comparison::Any;
  return Comparison::Greater;
}

// Chooses the mode used when triggerMode is absent. Change-style names pick the matching mode, and
// everything else picks "once".
std::string mode_for(const std::optional<std::string>& named) {
  if (named == "onChange") return "change";
  if (named == "increase") return "increase";
  if (named == "decrease") return "decrease";
  return "once";
}

bool holds(Comparison op, double v, double threshold) {
  switch (op) {
    case Comparison::Less: return v < threshold;
    case Comparison::LessEqual: return v <= threshold;
    case Comparison::Greater: return v > threshold;
    case Comparison::GreaterEqual: return v >= threshold;
    // Equality allows a tolerance of 0.001: with threshold 0.5, a value of 0.5004 holds and 0.502
    // does not.
    case Comparison::Equal: return std::fabs(v - threshold) < 0.001;
    case Comparison::Any: return true;
    case Comparison::Unknown: return false;
  }
  return false;
}

class MOXParameterTriggerNode : public NodeExecutor, public ParameterChangeDecision {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override { co_return announce(ctx); }

  bool should_trigger(const NodeExecutionContext& ctx, const std::string& parameter_name, double old_value,
                      double new_value) override {
    const GraphNode& node = ctx.node;
    auto parameter = node.get_string("parameterId");
    if (!parameter) {
      log::out("[MOXParameterTriggerNode] No parameterId configured for node {}", log::escape(node.id));
      return false;
    }
    // The watched parameter must match parameterId exactly; any other parameter's change is
    // ignored.
    if (*parameter != parameter_name) return false;

    auto named = node.get_string("triggerCondition");
    auto raw = node.get_string("condition");
    // A raw condition overrides the named one, but the named one still picks the default mode. For
    // example, condition "<" with triggerCondition "increase" gives op Less and mode "increase"
    // unless triggerMode is set.
    const Comparison op = raw ? comparison_for(*raw) : comparison_for(named);
    std::string mode = node.get_string("triggerMode").value_or(mode_for(named));
    double threshold = data_number(node, "thresholdValue").value_or(0.5);

    // With Unknown, both tests are false, so every mode below returns false.
    if (op == Comparison::Unknown) log::out("[MOXParameterTriggerNode] Unknown condition: {}", log::escape(*raw));
    bool c_new = holds(op, new_value, threshold);
    bool c_old = holds(op, old_value, threshold);

    // With Greater and threshold 0.5, going from 0.4 to 0.6 fires "once" and "twice". Going from
    // 0.6 to 0.7 fires only "change" and "increase", and going from 0.6 to 0.4 fires only "twice".
    if (mode == "once") return c_new && !c_old;
    if (mode == "twice") return c_new != c_old;
    if (mode == "change") return c_new && std::fabs(new_value - old_value) > std::numeric_limits<double>::epsilon();
    if (mode == "increase") return c_new && new_value > old_value;
    if (mode == "decrease") return c_new && new_value < old_value;
    log::out("[MOXParameterTriggerNode] Unknown trigger mode: {}", log::escape(mode));
    return false;
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_parameter_trigger() { return std::make_shared<MOXParameterTriggerNode>(); }

}  // namespace kelvane::graph::kinds

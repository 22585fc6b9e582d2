/*
 * Evaluates a manual controller's condition gate against the values of other active controllers,
 * and builds the texts and statuses the page shows. A condition names its source by parameter
 * name. resolve_source finds the active controller of that name, and evaluate_conditions counts
 * how many conditions hold before the logical operator decides. collect_condition_statuses and
 * invalid_condition_sources are built on these two.
 */
#include "mox_parameters/controllers/manual/conditions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/ranges.h>

#include "common/text.h"

namespace kelvane::manual {
namespace {

bool holds(ConditionOperator op, double a, double b) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  switch (op) {
    // This is an absolute epsilon: when both magnitudes are at least 1, distinct doubles already
    // differ by that much, so only identical values count as equal.
    case ConditionOperator::Equal: return std::abs(a - b) < eps;
    case ConditionOperator::NotEqual: return std::abs(a - b) >= eps;
    case ConditionOperator::GreaterThan: return a > b;
    case ConditionOperator::GreaterThanOrEqual: return a >= b;
    case ConditionOperator::LessThan: return a < b;
    case ConditionOperator::LessThanOrEqual: return a <= b;
  }
  // Reached only by a value outside the enumerators.
  return false;
}

std::string_view symbol(ConditionOperator op) {
  switch (op) {
    case ConditionOperator::Equal: return "==";
    case ConditionOperator::NotEqual: return "!=";
    case ConditionOperator::GreaterThan: return ">";
    case ConditionOperator::GreaterThanOrEqual: return ">=";
    case ConditionOperator::LessThan: return "<";
    case ConditionOperator::LessThanOrEqual: return "<=";
  }
  return "";
}

std::string_view word(LogicalOperator op) {
  switch (op) {
    case LogicalOperator::And: return "AND";
    case LogicalOperator::Or: return "OR";
    case LogicalOperator::Nor: return "NOR";
    case LogicalOperator::Xor: return "XOR";
  }
  return "";
}

}  // namespace

const CustomParameterController* resolve_source(const Registry& registry, const std::string& source) {
  for (const auto& [id, c] : registry)
    if (c.is_active && c.parameter_name == source) return &c;
  return nullptr;
}

bool evaluate_conditions(const ConditionalSettings& settings, const Registry& registry) {
  // Settings that do not gate never block a change.
  if (!gates(settings)) return true;
  std::size_t met = 0;
  for (const auto& c : settings.conditions) {
    const auto* source = resolve_source(registry, c.source);
    // A source with no active controller of that name counts as a condition not met.
    if (source && holds(c.op, source->current_value, c.value)) ++met;
  }
  // Example with three conditions of which two hold: And gives false, Or true, Nor false and Xor
  // false.
  switch (settings.op) {
    case LogicalOperator::And: return met == settings.conditions.size();
    case LogicalOperator::Or: return met > 0;
    case LogicalOperator::Nor: return met == 0;
    case LogicalOperator::Xor: return met == 1;
  }
  return false;
}

std::string describe_conditions(const ConditionalSettings& settings) {
  std::vector<std::string> parts;
  for (const auto& c : settings.conditions)
    parts.push_back(fmt::format("{} {} {}", c.source, symbol(c.op), text::f64(c.value)));
  // A single condition is shown without parentheses; an empty list would give "()".
  if (parts.size() == 1) return parts.front();
  return fmt::format("({})", fmt::join(parts, fmt::format(" {} ", word(settings.op))));
}

std::map<std::string, ConditionStatus> collect_condition_statuses(const Registry& registry) {
  std::map<std::string, ConditionStatus> out;
  for (const auto& [id, c] : registry) {
    // Controllers that are not gated get enabled false, satisfied true and the text "No
    // conditions"; the map is ordered by id.
    if (gates(c.conditional_settings))
      out[id] = {true, evaluate_conditions(c.conditional_settings, registry), describe_conditions(c.conditional_settings),
                 c.current_value};
    else
      out[id] = {false, true, "No conditions", c.current_value};
  }
  return out;
}

std::vector<std::string> invalid_condition_sources(const std::string& controller_id, const Registry& registry) {
  std::vector<std::string> out;
  auto it = registry.find(controller_id);
  // An unknown controller id gives an empty list, the same answer as a controller whose sources
  // all resolve.
  if (it == registry.end()) return out;
  for (const auto& c : it->second.conditional_settings.conditions)
    if (!resolve_source(registry, c.source)) out.push_back(c.source);
  // Sorted first so that unique drops every repeat, not only adjacent ones.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<const CustomParameterController*> active_controllers(const Registry& registry) {
  std::vector<const CustomParameterController*> out;
  for (const auto& [id, c] : registry)
    if (c.is_active) out.push_back(&c);
  return out;
}

}  // namespace kelvane::manual

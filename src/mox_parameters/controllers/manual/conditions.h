#pragma once
// The condition gate of manual controllers and what the page is shown of it. Every operation here
// runs while its caller holds the registry's lock and locks nothing itself.
#include <map>
#include <string>
#include <vector>

#include "mox_parameters/controllers/manual/controller_state.h"

namespace kelvane::manual {

using Registry = std::unordered_map<std::string, CustomParameterController>;

struct ConditionStatus {
  bool enabled = false;
  bool satisfied = true;
  std::string description;
  double current_value = 0;
  static constexpr auto kelvane_record() {
    return rec::record("ConditionStatus", rec::field("enabled", &ConditionStatus::enabled),
                       rec::field("satisfied", &ConditionStatus::satisfied),
                       rec::field("description", &ConditionStatus::description),
                       rec::field("current_value", &ConditionStatus::current_value));
  }
};

// The first active controller of that parameter name, in registry order; nullptr for none.
const CustomParameterController* resolve_source(const Registry& registry, const std::string& source);

// True when a gated value change may proceed.
bool evaluate_conditions(const ConditionalSettings& settings, const Registry& registry);

// Settings that are enabled and hold at least one condition.
inline bool gates(const ConditionalSettings& settings) { return settings.enabled && !settings.conditions.empty(); }

// For settings that gate: "KLVN_A == 1", or "(KLVN_A == 1 AND KLVN_B > 0.5)".
std::string describe_conditions(const ConditionalSettings& settings);

std::map<std::string, ConditionStatus> collect_condition_statuses(const Registry& registry);

// The sources of that controller's conditions that resolve to no active controller, sorted, each once.
std::vector<std::string> invalid_condition_sources(const std::string& controller_id, const Registry& registry);

std::vector<const CustomParameterController*> active_controllers(const Registry& registry);

}  // namespace kelvane::manual

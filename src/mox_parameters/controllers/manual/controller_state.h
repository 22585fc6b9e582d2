/*
 * Manual controllers are modelled here as enums with their text names, condition and key-binding
 * records, a per-controller config and the controller record itself, each paired with a rec
 * description that maps members to field names. The registry keeps controllers by id next to the
 * set of ids that have a polling task. Wrapped in sync::Mutex as SharedControllerState, it is read
 * and written only through lock(), which can fail and must be checked. The hotkey thread and the
 * polling tasks both change records through that one mutex, and store_value keeps a value and its
 * two stamps together.
 */
#pragma once
// The records of manual controllers and their registry, behind one mutex: registered by start-up as
// `SharedControllerState` and injected as `state`; and the slot of the global hotkey manager,
// registered empty as `HotkeyManagerSlot` and filled by the first path that starts hotkeys.
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/record.h"
#include "common/sync.h"
#include "shell/slot.h"

namespace kelvane::manual {

class HotkeyManager;

// In Step mode the hotkey thread acts on a fresh press only, never on the repeats of a held
// combination.
enum class ControlMode { Default, Step };
// Pairs each enumerator with its text name for the rec machinery, so the strings, not the
// enumerator names, are the written form.
constexpr auto kelvane_enum(rec::tag<ControlMode>) {
  return rec::variants<ControlMode>({{"Default", ControlMode::Default}, {"Step", ControlMode::Step}});
}

// How the conditions of a ConditionalSettings are joined into one result.
enum class LogicalOperator { And, Or, Nor, Xor };
constexpr auto kelvane_enum(rec::tag<LogicalOperator>) {
  return rec::variants<LogicalOperator>({{"And", LogicalOperator::And},
                                         {"Or", LogicalOperator::Or},
                                         {"Nor", LogicalOperator::Nor},
                                         {"Xor", LogicalOperator::Xor}});
}

// The comparison a Condition names between its source and its value.
enum class ConditionOperator { Equal, NotEqual, GreaterThan, GreaterThanOrEqual, LessThan, LessThanOrEqual };
constexpr auto kelvane_enum(rec::tag<ConditionOperator>) {
  return rec::variants<ConditionOperator>({{"Equal", ConditionOperator::Equal},
                                           {"NotEqual", ConditionOperator::NotEqual},
                                           {"GreaterThan", ConditionOperator::GreaterThan},
                                           {"GreaterThanOrEqual", ConditionOperator::GreaterThanOrEqual},
                                           {"LessThan", ConditionOperator::LessThan},
                                           {"LessThanOrEqual", ConditionOperator::LessThanOrEqual}});
}

struct Condition {
  std::string id;
  std::string source;
  ConditionOperator op = ConditionOperator::Equal;
  double value = 0;
  bool operator==(const Condition&) const = default;
  static constexpr auto kelvane_record() {
    // The member op goes under the field name "operator", as it does in ConditionalSettings.
    return rec::record("Condition", rec::field("id", &Condition::id), rec::field("source", &Condition::source),
                       rec::field("operator", &Condition::op), rec::field("value", &Condition::value));
  }
};

// Checked by the hotkey thread against the whole controller map before a value is stored;
// conditions and operator are defaulted fields, enabled is not.
struct ConditionalSettings {
  bool enabled = false;
  std::vector<Condition> conditions;
  LogicalOperator op = LogicalOperator::And;
  bool operator==(const ConditionalSettings&) const = default;
  static constexpr auto kelvane_record() {
    return rec::record("ConditionalSettings", rec::field("enabled", &ConditionalSettings::enabled),
                       rec::field("conditions", &ConditionalSettings::conditions).defaulted(),
                       rec::field("operator", &ConditionalSettings::op).defaulted());
  }
};

// The key is matched byte for byte against the combination text, so it must be written as
// keys_to_combo writes it, for example "Ctrl+Shift+a". The value is clamped on use: with a range
// of 0 to 1, a binding of 1.5 sets 1.
struct ValueBinding {
  std::string key;
  double value = 0;
  bool operator==(const ValueBinding&) const = default;
  static constexpr auto kelvane_record() {
    return rec::record("ValueBinding", rec::field("key", &ValueBinding::key), rec::field("value", &ValueBinding::value));
  }
};

// An absent key never equals a combination, since an empty optional compares unequal to any
// string. On a press, a matching value binding wins and that controller's increase and decrease
// keys are skipped.
struct KeyboardBindings {
  std::optional<std::string> increase_key;
  std::optional<std::string> decrease_key;
  std::optional<std::vector<ValueBinding>> value_bindings;
  bool operator==(const KeyboardBindings&) const = default;
  static constexpr auto kelvane_record() {
    return rec::record("KeyboardBindings", rec::field("increase_key", &KeyboardBindings::increase_key),
                       rec::field("decrease_key", &KeyboardBindings::decrease_key),
                       rec::field("value_bindings", &KeyboardBindings::value_bindings));
  }
};

struct ParameterControllerConfig {
  ControlMode control_mode = ControlMode::Default;
  double step_size = 0;
  std::optional<double> min_value;
  std::optional<double> max_value;
  std::optional<double> default_value;
  bool operator==(const ParameterControllerConfig&) const = default;
  static constexpr auto kelvane_record() {
    return rec::record("ParameterControllerConfig", rec::field("control_mode", &ParameterControllerConfig::control_mode),
                       rec::field("step_size", &ParameterControllerConfig::step_size),
                       rec::field("min_value", &ParameterControllerConfig::min_value),
                       rec::field("max_value", &ParameterControllerConfig::max_value),
                       rec::field("default_value", &ParameterControllerConfig::default_value));
  }
};

// Equality is defaulted, so it also compares the two time stamps, and two records that differ only
// in when they last changed are unequal.
struct CustomParameterController {
  std::string id;
  std::string name;
  std::string parameter_name;
  std::string explanation;
  // Steps and bindings are clamped with fmax and then fmin, so if min_value is above max_value
  // every result is max_value.
  double min_value = 0;
  double max_value = 0;
  double default_value = 0;
  // Steps start from this value: with 0.9, a step of 0.2 and a max of 1, increase gives 1.0, not
  // 1.1.
  double current_value = 0;
  double step_size = 0;
  ControlMode control_mode = ControlMode::Default;
  KeyboardBindings keyboard_bindings;
  // Inactive controllers are skipped by the hotkeys, and their polling task ends at its next tick.
  bool is_active = false;
  bool polling_enabled = false;
  ConditionalSettings conditional_settings;
  // The last accepted value change, in no JSON form: the wall-clock time, and the monotonic one that
  // the polling task measures its quiet time with.
  std::optional<std::chrono::system_clock::time_point> last_update;
  std::optional<std::chrono::steady_clock::time_point> last_update_steady;

  bool operator==(const CustomParameterController&) const = default;
  // The two stamps have no field here, so they are left out of the written form.
  static constexpr auto kelvane_record() {
    return rec::record(
        "CustomParameterController", rec::field("id", &CustomParameterController::id),
        rec::field("name", &CustomParameterController::name),
        rec::field("parameter_name", &CustomParameterController::parameter_name),
        rec::field("explanation", &CustomParameterController::explanation),
        rec::field("min_value", &CustomParameterController::min_value),
        rec::field("max_value", &CustomParameterController::max_value),
        rec::field("default_value", &CustomParameterController::default_value),
        rec::field("current_value", &CustomParameterController::current_value),
        rec::field("step_size", &CustomParameterController::step_size),
        rec::field("control_mode", &CustomParameterController::control_mode),
        rec::field("keyboard_bindings", &CustomParameterController::keyboard_bindings),
        rec::field("is_active", &CustomParameterController::is_active),
        rec::field("polling_enabled", &CustomParameterController::polling_enabled),
        rec::field("conditional_settings", &CustomParameterController::conditional_settings).defaulted());
  }
};

// Both members sit behind the same mutex, so a polling task can leave polled_ids in the same hold
// in which it finds its controller gone.
struct CustomParameterControllerState {
  // Controller id to its record.
  std::unordered_map<std::string, CustomParameterController> controllers;
  // Ids whose polling task runs: at most one task per id.
  std::set<std::string> polled_ids;
};

using SharedControllerState = sync::Mutex<CustomParameterControllerState>;
using HotkeyManagerSlot = Slot<HotkeyManager>;

// Records an accepted value change: the value and both stamps.
void store_value(CustomParameterController& controller, double value);

}  // namespace kelvane::manual

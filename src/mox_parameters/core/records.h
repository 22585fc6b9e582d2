#pragma once
// The avatar parameter core's records with their JSON forms, and its error type.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/record.h"
#include "common/result.h"

namespace kelvane::mox {

// A custom avatar parameter the program asks VTube Studio to create.
struct CustomParameter {
  std::string parameter_name;
  std::string explanation;
  double min = 0;
  double max = 0;
  double default_value = 0;

  static constexpr auto kelvane_record() {
    return rec::record("CustomParameter", rec::field("parameter_name", &CustomParameter::parameter_name),
                       rec::field("explanation", &CustomParameter::explanation),
                       rec::field("min", &CustomParameter::min), rec::field("max", &CustomParameter::max),
                       rec::field("default_value", &CustomParameter::default_value));
  }
  bool operator==(const CustomParameter&) const = default;
};

// A parameter as VTube Studio lists it.
struct MOXParameter {
  std::string name;
  std::string added_by;
  double value = 0;
  double min = 0;
  double max = 0;
  double default_value = 0;

  static constexpr auto kelvane_record() {
    return rec::record("MOXParameter", rec::field("name", &MOXParameter::name),
                       rec::field("added_by", &MOXParameter::added_by), rec::field("value", &MOXParameter::value),
                       rec::field("min", &MOXParameter::min), rec::field("max", &MOXParameter::max),
                       rec::field("default_value", &MOXParameter::default_value));
  }
  bool operator==(const MOXParameter&) const = default;
};

// One value to inject; weight none goes out as 1.0 from the simple injection.
struct ParameterValue {
  std::string id;
  double value = 0;
  std::optional<double> weight;
  std::optional<bool> face_found;

  static constexpr auto kelvane_record() {
    return rec::record("ParameterValue", rec::field("id", &ParameterValue::id),
                       rec::field("value", &ParameterValue::value), rec::field("weight", &ParameterValue::weight),
                       rec::field("face_found", &ParameterValue::face_found));
  }
  bool operator==(const ParameterValue&) const = default;
};

// Written only.
struct ParameterGroup {
  std::string name;
  std::vector<std::string> parameters;
  bool enabled = true;

  static constexpr auto kelvane_record() {
    return rec::record("ParameterGroup", rec::field("name", &ParameterGroup::name),
                       rec::field("parameters", &ParameterGroup::parameters),
                       rec::field("enabled", &ParameterGroup::enabled));
  }
};

struct LinearMapping {
  double scale = 1;
  double offset = 0;
};
struct ExponentialMapping {
  double base = 0;
  double scale = 1;
};
struct SineMapping {
  double frequency = 0;
  double amplitude = 0;
  double phase = 0;
};
struct CustomMapping {
  std::string expression;
};
// Written as {"Linear": {"scale": …, "offset": …}} and so on.
using MappingFunction = std::variant<LinearMapping, ExponentialMapping, SineMapping, CustomMapping>;

// Written only; nothing creates one yet, but the written form is fixed.
struct ParameterAutomation {
  std::string id;
  std::string name;
  std::string source_parameter;
  std::string target_parameter;
  MappingFunction mapping_function;
  bool enabled = false;

  static constexpr auto kelvane_record() {
    return rec::record("ParameterAutomation", rec::field("id", &ParameterAutomation::id),
                       rec::field("name", &ParameterAutomation::name),
                       rec::field("source_parameter", &ParameterAutomation::source_parameter),
                       rec::field("target_parameter", &ParameterAutomation::target_parameter),
                       rec::field("mapping_function", &ParameterAutomation::mapping_function),
                       rec::field("enabled", &ParameterAutomation::enabled));
  }
};

struct ParameterManagerConfig {
  std::uint64_t auto_sync_interval_ms = 0;
  std::uint64_t max_parameters = 0;
  bool enable_validation = false;
  std::pair<double, double> default_parameter_range{0, 0};

  static constexpr auto kelvane_record() {
    return rec::record("ParameterManagerConfig",
                       rec::field("auto_sync_interval_ms", &ParameterManagerConfig::auto_sync_interval_ms),
                       rec::field("max_parameters", &ParameterManagerConfig::max_parameters),
                       rec::field("enable_validation", &ParameterManagerConfig::enable_validation),
                       rec::field("default_parameter_range", &ParameterManagerConfig::default_parameter_range));
  }
  bool operator==(const ParameterManagerConfig&) const = default;
};

// The settings the process starts with: 100 ms, 100 parameters, validation on, -1.0 to 1.0.
ParameterManagerConfig default_parameter_manager_config();

struct ParameterManagerState {
  bool is_connected = false;
  std::map<std::string, MOXParameter> active_parameters;
  std::map<std::string, CustomParameter> custom_parameters;
  std::map<std::string, ParameterGroup> parameter_groups;
  std::map<std::string, ParameterAutomation> automations;
  std::optional<std::chrono::system_clock::time_point> last_sync;
};

// Fails only for a last_sync before 1970 ("SystemTime must be later than UNIX_EPOCH").
Result<OJson> write_parameter_manager_state(const ParameterManagerState& state);

// The core's error; text() gives the message the commands return.
struct ParameterError {
  enum class Kind { EmptyName, InvalidRange, OutOfRange, CommunicationError, SerializationError };
  Kind kind = Kind::EmptyName;
  double value = 0;
  double min = 0;
  double max = 0;
  std::string message;

  static ParameterError empty_name() { return {Kind::EmptyName}; }
  static ParameterError invalid_range(double min, double max) { return {Kind::InvalidRange, 0, min, max, {}}; }
  static ParameterError out_of_range(double value, double min, double max) {
    return {Kind::OutOfRange, value, min, max, {}};
  }
  static ParameterError communication(std::string text) { return {Kind::CommunicationError, 0, 0, 0, std::move(text)}; }
  static ParameterError serialization(std::string text) { return {Kind::SerializationError, 0, 0, 0, std::move(text)}; }

  std::string text() const;
};

}  // namespace kelvane::mox

namespace kelvane::rec {

template <>
struct Codec<mox::MappingFunction> {
  static std::string expecting() { return "enum MappingFunction"; }
  static OJson write(const mox::MappingFunction& f);
};

}  // namespace kelvane::rec

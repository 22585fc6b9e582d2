#pragma once
// The checks a custom parameter definition must pass before its create request goes out.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "mox_parameters/core/records.h"

namespace kelvane::mox {

// The first failing check in a fixed order: name, name length, name characters, range order, range size,
// finite range, finite default, default inside the range, explanation length. Reads nothing else.
std::expected<void, ParameterError> validate_parameter_definition(const CustomParameter& parameter);

// The same range rules, for a range outside a definition (order, size, finite).
std::expected<void, ParameterError> validate_parameter_range(double min, double max);

// What VTube Studio's public API refuses of a creation that passed the checks above: a name that is
// not 4 to 32 ASCII letters, digits or underscores, an explanation of 256 UTF-16 units or more, a bound or default
// outside -1000000 to 1000000. Refused here, so that a definition it would turn down is never
// reported as created.
std::expected<void, ParameterError> validate_for_vtube_studio(const CustomParameter& parameter);

// VTube Studio's own tracking parameters, whose names a custom parameter may not take. Checked after
// the "already exists" check, so a name it has listed keeps that answer.
std::expected<void, ParameterError> refuse_vtube_studio_parameter_name(std::string_view name);

// Every rule a new definition must pass, as one set in one order: the definition's own checks, what VTube
// Studio refuses, `name_free` (a creation's "already exists" check; none for a bare validation), the
// tracking parameters' names. Answers the first failure's text, so what validates can be created.
std::expected<void, std::string> validate_new_parameter(const CustomParameter& parameter,
                                                        const std::function<std::expected<void, std::string>()>& name_free = {});

// The same limits for one injected value: value within -1000000 to 1000000, weight (when given) 0 to 1.
// Returns the text as the injection returns it.
std::expected<void, std::string> validate_injected_value(const ParameterValue& value);


}  // namespace kelvane::mox

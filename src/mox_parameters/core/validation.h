#pragma once
// The checks a custom parameter definition must pass before its create request goes out.
#include <cstddef>
#include <expected>
#include <string_view>

#include "mox_parameters/core/records.h"

namespace kelvane::mox {

// The first failing check in a fixed order: name, name length, name characters, range order, range size,
// finite range, finite default, default inside the range, explanation length. Reads nothing else.
std::expected<void, ParameterError> validate_parameter_definition(const CustomParameter& parameter);

// The same range rules, for a range outside a definition (order, size, finite).
std::expected<void, ParameterError> validate_parameter_range(double min, double max);


}  // namespace kelvane::mox

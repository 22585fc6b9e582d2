#include "mox_parameters/core/validation.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/utf8.h"

namespace kelvane::mox {
namespace {

constexpr std::size_t kMaxNameLength = 100;
constexpr std::size_t kMaxExplanationLength = 500;

bool has_line_breaking_or_nul(std::string_view s) {
  for (char c : s)
    if (c == '\0' || c == '\n' || c == '\r') return true;
  return false;
}

}  // namespace

std::expected<void, ParameterError> validate_parameter_range(double min, double max) {
  // NaN compares false here and is caught as not finite below.
  if (min >= max) return std::unexpected(ParameterError::invalid_range(min, max));
  if (max - min < std::numeric_limits<double>::epsilon())
    return std::unexpected(ParameterError::communication("Parameter range too small"));
  if (!std::isfinite(min) || !std::isfinite(max))
    return std::unexpected(ParameterError::communication("Parameter range must be finite"));
  return {};
}

std::expected<void, ParameterError> validate_parameter_definition(const CustomParameter& p) {
  if (utf8::is_blank(p.parameter_name)) return std::unexpected(ParameterError::empty_name());
  if (utf8::code_point_count(p.parameter_name) > kMaxNameLength)
    return std::unexpected(ParameterError::communication("Parameter name too long (max 100 characters)"));
  if (has_line_breaking_or_nul(p.parameter_name))
    return std::unexpected(ParameterError::communication("Parameter name contains invalid characters"));
  if (auto range = validate_parameter_range(p.min, p.max); !range) return range;
  if (!std::isfinite(p.default_value))
    return std::unexpected(ParameterError::communication("Parameter value must be finite"));
  if (p.default_value < p.min || p.default_value > p.max)
    return std::unexpected(ParameterError::out_of_range(p.default_value, p.min, p.max));
  if (utf8::code_point_count(p.explanation) > kMaxExplanationLength)
    return std::unexpected(ParameterError::communication("Parameter explanation too long (max 500 characters)"));
  return {};
}

}  // namespace kelvane::mox

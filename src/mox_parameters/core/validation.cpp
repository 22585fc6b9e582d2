#include "mox_parameters/core/validation.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace kelvane::mox {
namespace {

constexpr std::size_t kMaxNameLength = 100;
constexpr std::size_t kMaxExplanationLength = 500;

// Decodes one code point; a malformed byte counts as one code point of its own (never white space).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 0x2) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  return cp;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool has_line_breaking_or_nul(std::string_view s) {
  for (char c : s)
    if (c == '\0' || c == '\n' || c == '\r') return true;
  return false;
}

}  // namespace

std::size_t code_point_count(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++n) next_code_point(utf8, i);
  return n;
}

bool is_blank(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();)
    if (!is_white_space(next_code_point(utf8, i))) return false;
  return true;
}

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
  if (is_blank(p.parameter_name)) return std::unexpected(ParameterError::empty_name());
  if (code_point_count(p.parameter_name) > kMaxNameLength)
    return std::unexpected(ParameterError::communication("Parameter name too long (max 100 characters)"));
  if (has_line_breaking_or_nul(p.parameter_name))
    return std::unexpected(ParameterError::communication("Parameter name contains invalid characters"));
  if (auto range = validate_parameter_range(p.min, p.max); !range) return range;
  if (!std::isfinite(p.default_value))
    return std::unexpected(ParameterError::communication("Parameter value must be finite"));
  if (p.default_value < p.min || p.default_value > p.max)
    return std::unexpected(ParameterError::out_of_range(p.default_value, p.min, p.max));
  if (code_point_count(p.explanation) > kMaxExplanationLength)
    return std::unexpected(ParameterError::communication("Parameter explanation too long (max 500 characters)"));
  return {};
}

}  // namespace kelvane::mox

#pragma once
// The text forms the system writes into its messages and node data.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::text {

// Shortest digits that read back to the same value, always positional (never an exponent);
// whole numbers carry no fraction ("1"), "NaN", "inf" and "-inf" for the rest.
std::string f64(double value);
std::string f32(float value);

// As above, with ".0" added to a finite whole number: the form used inside "floating point `{}`".
std::string f64_with_point(double value);

// A quoted string with quotes, backslashes and control characters escaped: "a\"b\n".
std::string debug_str(std::string_view value);
// `None` or `Some("…")`.
std::string debug_opt_str(const std::optional<std::string>& value);

// How a UTC time names its offset: node data writes "+00:00", the focus events "Z".
enum class UtcMark { Offset, Z };

// UTC in RFC 3339 with as many fraction digits as needed (none, 3, 6 or 9) and the offset `mark`.
std::string rfc3339(std::chrono::system_clock::time_point t, UtcMark mark = UtcMark::Offset);
// The current time in that form.
std::string rfc3339_now(UtcMark mark = UtcMark::Offset);

// Whole milliseconds since the Unix epoch; 0 for a time before it.
std::uint64_t unix_ms(std::chrono::system_clock::time_point t);
std::uint64_t unix_ms_now();

}  // namespace kelvane::text

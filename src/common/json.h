#pragma once
// JSON as read (keys sorted, each once: the later of two equal keys wins) and as written (declared order).
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "common/result.h"

namespace kelvane {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

inline constexpr int kMaxJsonDepth = 64;

// Parses outside text: syntax errors, nesting deeper than 64 levels and numbers that overflow a double
// are refused with the reader's text.
Result<Json> parse_json(std::string_view text);

// The written form as read: key order no longer matters.
Json to_read_form(const OJson& value);
OJson to_write_form(const Json& value);

// How a found value is named in "invalid type: {}, expected {}": null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe_json(const Json& value);

}  // namespace kelvane

#pragma once
// Reading the fields of a request's response data; a field that is absent or of another type fails
// with a text that names it.
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "common/json.h"
#include "common/result.h"

namespace kelvane::obs {

inline Result<std::string> string_field(const Json& data, const char* key) {
  if (!data.contains(key) || !data[key].is_string()) return fail(fmt::format("invalid response: missing `{}`", key));
  return data[key].get<std::string>();
}

inline Result<bool> bool_field(const Json& data, const char* key) {
  if (!data.contains(key) || !data[key].is_boolean()) return fail(fmt::format("invalid response: missing `{}`", key));
  return data[key].get<bool>();
}

inline Result<std::int64_t> integer_field(const Json& data, const char* key) {
  if (!data.contains(key) || !data[key].is_number_integer())
    return fail(fmt::format("invalid response: missing `{}`", key));
  return data[key].get<std::int64_t>();
}

// A field that obs-websocket 5.1 does not send yet (the uuids): empty when absent.
inline std::string optional_string_field(const Json& data, const char* key) {
  return data.contains(key) && data[key].is_string() ? data[key].get<std::string>() : std::string();
}

}  // namespace kelvane::obs

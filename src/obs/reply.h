#pragma once
// Reading a request's response data with the record reader; a field that is absent or of another type
// fails with a text that names it.
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/json.h"
#include "common/result.h"
#include "obs/records.h"

namespace kelvane::obs {

inline std::string missing_response_field(std::string_view key) {
  return fmt::format("invalid response: missing `{}`", key);
}

// One field of the data.
template <class T>
Result<T> reply_field(const Json& data, std::string_view key) {
  if (auto it = data.find(key); it != data.end())
    if (auto value = rec::read<T>(*it)) return value;
  return fail(missing_response_field(key));
}

// The whole record; a failure names the first field, in declared order, that does not read.
template <rec::Record T>
Result<T> read_reply(const Json& data) {
  if (auto whole = read_object<T>(data)) return whole;
  static constexpr auto def = T::kelvane_record();
  std::optional<std::string_view> bad;
  rec::detail::for_each_field(def.fields, [&](const auto& f, auto) {
    using M = typename std::decay_t<decltype(f)>::Member;
    if (bad) return;
    auto it = data.is_object() ? data.find(f.key) : data.end();
    if (it == data.end() ? !(f.has_default || rec::is_optional_v<M>) : !rec::read<M>(*it)) bad = f.key;
  });
  return fail(missing_response_field(bad.value_or(def.name)));
}

}  // namespace kelvane::obs

/*
 * Turns a failed read of T from JSON into one line naming the first part that fails and why.
 * Walk<T> picks the route by type: a record checks its fields, std::optional goes to its inner
 * type, std::vector finds its first failing element, and anything else gets a scalar reason. Each
 * step rereads a part with rec::read and goes down only into the part that fails, lengthening the
 * path as it goes.
 */
#pragma once
// Why a record failed to read, for a log line: the path of the field and the reason. A found string
// is named by its kind only, so no text from the payload reaches the log.
#include <string>
#include <vector>

#include "common/record.h"

namespace kelvane::twitch {
namespace diag {

template <class T>
struct Walk;

inline std::string kind_of(const Json& v) { return v.is_string() ? "string" : describe_json(v); }

inline std::string with_path(const std::string& path, std::string reason) {
  // An empty path means the top-level value, so its reason stands bare; a path "event.user" with
  // reason R gives "field `event.user`: R".
  return path.empty() ? reason : fmt::format("field `{}`: {}", path, reason);
}

inline std::string join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

template <class T>
std::string scalar_reason(const Json& v) {
  // A string gets a fixed reason that names only the expected kind, so the read's own error text
  // is never used for it.
  if (v.is_string()) return fmt::format("invalid type: string, expected {}", rec::expecting<T>());
  auto r = rec::read<T>(v);
  return r ? std::string("unreadable") : r.error();
}

template <class T>
struct Walk {
  static std::string at(const Json& v, const std::string& path) {
    if constexpr (rec::Record<T>) {
      return record(v, path);
    } else {
      return with_path(path, scalar_reason<T>(v));
    }
  }

  static std::string record(const Json& v, const std::string& path) {
    static constexpr auto def = T::kelvane_record();
    std::optional<std::string> found;
    if (v.is_object()) {
      // First pass: object keys in the object's order, and the first known key whose value fails
      // decides; unknown keys are skipped.
      for (auto it = v.begin(); it != v.end() && !found; ++it)
        rec::detail::for_each_field(def.fields, [&](const auto& f, auto) {
          using M = typename std::decay_t<decltype(f)>::Member;
          if (!found && f.key == it.key() && !rec::read<M>(*it)) found = Walk<M>::at(*it, join(path, f.key));
        });
      // Checked only when no present field failed: the first required field that is absent, in
      // declared order. Optional fields and fields with a default never count as missing.
      rec::detail::for_each_field(def.fields, [&](const auto& f, auto) {
        using M = typename std::decay_t<decltype(f)>::Member;
        if (!found && !rec::is_optional_v<M> && !f.has_default && !v.contains(f.key))
          found = fmt::format("missing field `{}`", join(path, f.key));
      });
    } else if (v.is_array()) {
      // The array form matches fields by position; a field past the array's end is not checked
      // here.
      rec::detail::for_each_field(def.fields, [&](const auto& f, auto idx) {
        using M = typename std::decay_t<decltype(f)>::Member;
        if (found || idx >= v.size()) return;
        if (!rec::read<M>(v[idx])) found = Walk<M>::at(v[idx], join(path, f.key));
      });
    }
    if (found) return *found;
    // When no single field explains the failure, the whole record is read again and its own error
    // is reported at the record's path.
    auto r = rec::read<T>(v);
    if (r) return "unreadable";
    return with_path(path, v.is_string() ? fmt::format("invalid type: string, expected {}", rec::expecting<T>())
                                         : r.error());
  }
};

template <class T>
struct Walk<std::optional<T>> {
  static std::string at(const Json& v, const std::string& path) { return Walk<T>::at(v, path); }
};

template <class T>
struct Walk<std::vector<T>> {
  static std::string at(const Json& v, const std::string& path) {
    // For example, a failing third element of `data` gives the path "data[2]"; a non-array, or one
    // whose elements all read, falls back to the vector's own reason.
    if (v.is_array())
      for (std::size_t i = 0; i < v.size(); ++i)
        if (!rec::read<T>(v[i])) return Walk<T>::at(v[i], fmt::format("{}[{}]", path, i));
    return with_path(path, scalar_reason<std::vector<T>>(v));
  }
};

}  // namespace diag

// Call only after a read of T from v failed.
template <class T>
std::string explain_read_failure(const Json& v) {
  return diag::Walk<T>::at(v, "");
}

}  // namespace kelvane::twitch

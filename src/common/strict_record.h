#pragma once
// A record from an outside peer's whole answer text, read strictly: trailing text, nesting deeper than
// the JSON limit, numbers that overflow a double and a record key given twice in one object are refused.
// The parsed tree keeps one value per key, so the parse marks the keys an object repeated.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.h"

namespace kelvane::rec {

namespace strict {

// No key of an outside peer can start with a NUL.
inline const std::string kRepeatedKeys{"\0repeated", 9};

// The tree, each object that repeated a key carrying the repeated names under kRepeatedKeys.
Result<Json> parse_marking_repeats(std::string_view text);

// The first key some object in a marked tree repeated (depth first, the object's own keys before its members').
std::optional<std::string> first_repeated_key(const Json& tree);

template <class T>
struct Repeats {
  static Result<void> check(const Json&) { return {}; }
};

template <class T>
struct Repeats<std::optional<T>> {
  static Result<void> check(const Json& v) { return v.is_null() ? Result<void>{} : Repeats<T>::check(v); }
};

template <class T>
struct Repeats<std::vector<T>> {
  static Result<void> check(const Json& v) {
    if (!v.is_array()) return {};
    for (const auto& e : v)
      if (auto r = Repeats<T>::check(e); !r) return r;
    return {};
  }
};

// A repeated key of the record itself is refused; unknown keys may repeat.
template <Record T>
struct Repeats<T> {
  static Result<void> check(const Json& v) {
    static constexpr auto def = T::kelvane_record();
    Result<void> out;
    if (v.is_object()) {
      auto marks = v.find(kRepeatedKeys);
      detail::for_each_field(def.fields, [&](const auto& f, auto) {
        if (!out) return;
        if (marks != v.end())
          for (const auto& k : *marks)
            if (k.template get_ref<const std::string&>() == f.key) {
              out = fail(duplicate_field(f.key));
              return;
            }
        using M = typename std::decay_t<decltype(f)>::Member;
        if (auto it = v.find(f.key); it != v.end()) out = Repeats<M>::check(*it);
      });
    } else if (v.is_array()) {
      detail::for_each_field(def.fields, [&](const auto& f, auto idx) {
        using M = typename std::decay_t<decltype(f)>::Member;
        if (out && idx < v.size()) out = Repeats<M>::check(v[idx]);
      });
    }
    return out;
  }
};

}  // namespace strict

template <class T>
Result<T> read_text_strict(std::string_view text) {
  auto tree = strict::parse_marking_repeats(text);
  if (!tree) return fail(std::move(tree.error()));
  if (auto r = strict::Repeats<T>::check(*tree); !r) return fail(std::move(r.error()));
  return read<T>(*tree);
}

}  // namespace kelvane::rec

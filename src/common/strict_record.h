#pragma once
// A record from an outside peer's whole answer text, read strictly: trailing text, nesting deeper than
// the JSON limit, numbers that overflow a double and a record key given twice in one object are refused.
// The parsed tree keeps one value per key, so the parse notes the keys an object repeated beside the
// tree: a peer can write any key at all, so no key inside the tree could mark them.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.h"

namespace kelvane::rec {

namespace strict {

// The keys that one object or array of a parsed text, and what lies below it, gave more than once.
class RepeatedKeys {
 public:
  // This object's own repeated keys, in the order they repeated.
  const std::vector<std::string>& keys() const { return keys_; }
  // The repeats below one member of an object or one element of an array; null where there are none.
  const RepeatedKeys* member(std::string_view key) const;
  const RepeatedKeys* element(std::size_t index) const;
  // The members and elements below which something repeated, by key and by index.
  const std::map<std::string, std::unique_ptr<RepeatedKeys>, std::less<>>& members() const { return members_; }
  const std::map<std::size_t, std::unique_ptr<RepeatedKeys>>& elements() const { return elements_; }
  bool empty() const { return keys_.empty() && members_.empty() && elements_.empty(); }
  // The first key repeated here or below: depth first, the object's own keys before its members', the
  // members in key order.
  std::optional<std::string> first() const;

 private:
  friend class RepeatsBuilder;
  std::vector<std::string> keys_;
  std::map<std::string, std::unique_ptr<RepeatedKeys>, std::less<>> members_;
  std::map<std::size_t, std::unique_ptr<RepeatedKeys>> elements_;
};

struct MarkedTree {
  Json tree;
  RepeatedKeys repeats;  // of the tree's root
};

// The tree of `text` and the keys its objects repeated.
Result<MarkedTree> parse_marking_repeats(std::string_view text);

template <class T>
struct Repeats {
  static Result<void> check(const Json&, const RepeatedKeys*) { return {}; }
};

template <class T>
struct Repeats<std::optional<T>> {
  static Result<void> check(const Json& v, const RepeatedKeys* marks) {
    return v.is_null() ? Result<void>{} : Repeats<T>::check(v, marks);
  }
};

template <class T>
struct Repeats<std::vector<T>> {
  static Result<void> check(const Json& v, const RepeatedKeys* marks) {
    if (!marks || !v.is_array()) return {};
    for (const auto& [index, below] : marks->elements())
      if (index < v.size())
        if (auto r = Repeats<T>::check(v[index], below.get()); !r) return r;
    return {};
  }
};

// A repeated key of the record itself is refused; unknown keys may repeat.
template <Record T>
struct Repeats<T> {
  static Result<void> check(const Json& v, const RepeatedKeys* marks) {
    if (!marks) return {};
    static constexpr auto def = T::kelvane_record();
    Result<void> out;
    if (v.is_object()) {
      detail::for_each_field(def.fields, [&](const auto& f, auto) {
        if (!out) return;
        for (const auto& k : marks->keys())
          if (k == f.key) {
            out = fail(duplicate_field(f.key));
            return;
          }
        using M = typename std::decay_t<decltype(f)>::Member;
        if (auto it = v.find(f.key); it != v.end()) out = Repeats<M>::check(*it, marks->member(f.key));
      });
    } else if (v.is_array()) {
      detail::for_each_field(def.fields, [&](const auto& f, auto idx) {
        using M = typename std::decay_t<decltype(f)>::Member;
        if (out && idx < v.size()) out = Repeats<M>::check(v[idx], marks->element(idx));
      });
    }
    return out;
  }
};

}  // namespace strict

template <class T>
Result<T> read_text_strict(std::string_view text) {
  auto parsed = strict::parse_marking_repeats(text);
  if (!parsed) return fail(std::move(parsed.error()));
  if (auto r = strict::Repeats<T>::check(parsed->tree, &parsed->repeats); !r) return fail(std::move(r.error()));
  return read<T>(parsed->tree);
}

}  // namespace kelvane::rec

#include "mox_parameters/controllers/lol/snapshot_reader.h"

#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

namespace kelvane::lol {
namespace {

// The parsed tree keeps one value per key, so an object that repeated a key carries the repeated
// names under this key; no key of the game client's can start with a NUL.
const std::string kRepeatedKeys{"\0repeated", 9};

struct TooDeep {};

struct ObjectKeys {
  std::set<std::string> seen;
  std::vector<std::string> repeated;
};

Result<Json> parse_marking_repeats(std::string_view body) {
  std::vector<ObjectKeys> open;
  Json::parser_callback_t cb = [&open](int depth, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    if ((event == E::object_start || event == E::array_start) && depth >= kMaxJsonDepth) throw TooDeep{};
    if (event == E::object_start) open.emplace_back();
    if (event == E::key && !open.empty()) {
      auto& keys = open.back();
      const auto& key = parsed.get_ref<const std::string&>();
      if (!keys.seen.insert(key).second) keys.repeated.push_back(key);
    }
    if (event == E::object_end && !open.empty()) {
      if (!open.back().repeated.empty()) parsed[kRepeatedKeys] = open.back().repeated;
      open.pop_back();
    }
    return true;
  };
  try {
    return Json::parse(body.begin(), body.end(), cb);
  } catch (const TooDeep&) {
    return fail(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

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
template <rec::Record T>
struct Repeats<T> {
  static Result<void> check(const Json& v) {
    static constexpr auto def = T::kelvane_record();
    Result<void> out;
    if (v.is_object()) {
      auto marks = v.find(kRepeatedKeys);
      rec::detail::for_each_field(def.fields, [&](const auto& f, auto) {
        if (!out) return;
        if (marks != v.end())
          for (const auto& k : *marks)
            if (k.get_ref<const std::string&>() == f.key) {
              out = fail(rec::duplicate_field(f.key));
              return;
            }
        using M = typename std::decay_t<decltype(f)>::Member;
        if (auto it = v.find(f.key); it != v.end()) out = Repeats<M>::check(*it);
      });
    } else if (v.is_array()) {
      rec::detail::for_each_field(def.fields, [&](const auto& f, auto idx) {
        using M = typename std::decay_t<decltype(f)>::Member;
        if (out && idx < v.size()) out = Repeats<M>::check(v[idx]);
      });
    }
    return out;
  }
};

}  // namespace

Result<LoLData> read_snapshot(std::string_view body) {
  auto tree = parse_marking_repeats(body);
  if (!tree) return fail(std::move(tree.error()));
  if (auto r = Repeats<LoLData>::check(*tree); !r) return fail(std::move(r.error()));
  return rec::read<LoLData>(*tree);
}

}  // namespace kelvane::lol

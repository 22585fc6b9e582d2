#include "common/strict_record.h"

#include <fmt/format.h>

#include <set>

namespace kelvane::rec::strict {
namespace {

struct TooDeep {};

struct ObjectKeys {
  std::set<std::string> seen;
  std::vector<std::string> repeated;
};

}  // namespace

Result<Json> parse_marking_repeats(std::string_view text) {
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
    return Json::parse(text.begin(), text.end(), cb);
  } catch (const TooDeep&) {
    return fail(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

std::optional<std::string> first_repeated_key(const Json& tree) {
  if (tree.is_object()) {
    if (auto marks = tree.find(kRepeatedKeys); marks != tree.end()) return marks->front().get<std::string>();
  }
  if (tree.is_object() || tree.is_array())
    for (const auto& member : tree)
      if (auto key = first_repeated_key(member)) return key;
  return std::nullopt;
}

}  // namespace kelvane::rec::strict

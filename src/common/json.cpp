#include "common/json.h"

#include <fmt/format.h>

#include "common/text.h"

namespace kelvane {
namespace {
struct TooDeep {};
}  // namespace

Result<Json> parse_json(std::string_view text) {
  try {
    Json::parser_callback_t limit = [](int depth, Json::parse_event_t event, Json&) {
      if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
          depth >= kMaxJsonDepth)
        throw TooDeep{};
      return true;
    };
    return Json::parse(text.begin(), text.end(), limit);
  } catch (const TooDeep&) {
    return fail(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

Json to_read_form(const OJson& value) { return Json(value); }
OJson to_write_form(const Json& value) { return OJson(value); }

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", text::f64_with_point(v.get<double>()));
    case Json::value_t::string: return "string " + text::debug_str(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "discarded";
  }
  return "unknown";
}

}  // namespace kelvane

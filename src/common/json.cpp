#include "common/json.h"

#include <fmt/format.h>

#include "common/json_end.h"
#include "common/text.h"

namespace kelvane {
namespace {
struct TooDeep {};

// Reads without building anything, for the reader's text only.
class ErrorOnly : public nlohmann::json_sax<Json> {
 public:
  std::string error;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }
};
}  // namespace

Result<void> refuse_text_after_nul(std::string_view text) {
  auto at = text.find('\0');
  if (at == std::string_view::npos) return {};
  // A NUL inside a string or inside the value is refused by the library itself, so in a text it read
  // whole the first NUL is where it stopped. Read again with a control character there instead, the
  // library refuses that byte, by its place, as it refuses any other; its name is then put back.
  std::string copy(text.substr(0, at + 1));
  copy[at] = '\x01';
  ErrorOnly reader;
  (void)Json::sax_parse(copy, &reader);
  if (reader.error.empty()) return fail("syntax error: text after the value");
  if (auto mark = reader.error.rfind("<U+0001>"); mark != std::string::npos) reader.error.replace(mark, 8, "<U+0000>");
  return fail(std::move(reader.error));
}

Result<Json> parse_json(std::string_view text) {
  try {
    Json::parser_callback_t limit = [](int depth, Json::parse_event_t event, Json&) {
      if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
          depth >= kMaxJsonDepth)
        throw TooDeep{};
      return true;
    };
    auto value = Json::parse(text.begin(), text.end(), limit);
    if (auto whole = refuse_text_after_nul(text); !whole) return fail(std::move(whole.error()));
    return value;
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

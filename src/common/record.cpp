#include "common/record.h"

namespace kelvane::rec {

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(found), expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string unknown_variant(std::string_view text, const std::vector<std::string_view>& accepted) {
  std::string list;
  if (accepted.empty()) {
    list = "there are no variants";
    return fmt::format("unknown variant `{}`, {}", text, list);
  }
  if (accepted.size() == 1) {
    list = fmt::format("`{}`", accepted[0]);
  } else if (accepted.size() == 2) {
    list = fmt::format("`{}` or `{}`", accepted[0], accepted[1]);
  } else {
    list = "one of ";
    for (std::size_t i = 0; i < accepted.size(); ++i) list += fmt::format("{}`{}`", i ? ", " : "", accepted[i]);
  }
  return fmt::format("unknown variant `{}`, expected {}", text, list);
}

}  // namespace kelvane::rec

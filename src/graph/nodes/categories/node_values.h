#pragma once
// Reading configuration values out of a node's data; a missing member or one of another JSON type
// gives none, and the kind uses its default.
#include <optional>
#include <string>
#include <string_view>

#include "graph/records.h"

namespace kelvane::graph::kinds {

// A JSON number of any form, as a 64-bit float.
inline std::optional<double> data_number(const GraphNode& node, std::string_view key) {
  if (!node.data.is_object()) return std::nullopt;
  auto it = node.data.find(key);
  if (it == node.data.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The last component of a path as text: none for a root, "." or a path ending in "..".
inline std::optional<std::string> final_component(std::string_view path) {
  std::string_view last;
  bool any = false;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    auto slash = path.find('/', pos);
    auto part = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!part.empty() && part != ".") {
      last = part;
      any = true;
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  if (!any || last == "..") return std::nullopt;
  return std::string(last);
}

}  // namespace kelvane::graph::kinds

#pragma once
// How the trigger kinds read their node data (a missing or mistyped key gives the default) and announce
// that they fire.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/log.h"
#include "common/result.h"
#include "graph/nodes/node_executor.h"

namespace kelvane::graph::kinds {

inline std::string text_or(const GraphNode& n, std::string_view key, std::string_view fallback = {}) {
  auto v = n.get_string(key);
  return v ? std::move(*v) : std::string(fallback);
}

inline bool flag_or(const GraphNode& n, std::string_view key, bool fallback = false) {
  if (!n.data.is_object()) return fallback;
  auto it = n.data.find(key);
  return it != n.data.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

inline std::uint64_t count_or(const GraphNode& n, std::string_view key, std::uint64_t fallback = 0) {
  return n.get_u64(key).value_or(fallback);
}

// Running counters stop at the top instead of wrapping round to zero.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

inline const char* bool_text(bool b) { return b ? "true" : "false"; }

// A name filter of a trigger node; an empty target lets every name through. Prints why it blocks, or
// `none_line` for no filter and "{what} filter match: '{target}' - {then}" for a match.
inline bool name_filter_passes(std::string_view what, const std::string& actual, const std::string& target,
                               std::string_view none_line, std::string_view then) {
  if (!target.empty() && target != actual) {
    log::out("  {} filter active: '{}' != '{}' - not triggering", what, log::escape(actual), log::escape(target));
    return false;
  }
  if (target.empty())
    log::out("  {}", none_line);
  else
    log::out("  {} filter match: '{}' - {}", what, log::escape(target), then);
  return true;
}

// Announces the node, then answers `result`; a failed announcement becomes the node's error.
inline Result<NodeExecutionResult> announce(const NodeExecutionContext& ctx,
                                            NodeExecutionResult result = NodeExecutionResult::Continue()) {
  if (auto r = emit_node_triggered(ctx); !r) return fail(r.error());
  return result;
}

}  // namespace kelvane::graph::kinds

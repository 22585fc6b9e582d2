#pragma once
// What the Twitch and OBS handlers share when they write an event into a node.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

#include "graph/nodes/categories/triggers/trigger_reads.h"
#include "graph/records.h"

namespace kelvane::graph::trigger_writes {

// previous + amount, from 0 when the key holds no non-negative integer; saturates instead of wrapping.
inline void add_count(GraphNode& n, std::string_view key, std::uint64_t amount) {
  n.set_data_value(key, kinds::saturating_add(n.get_u64(key).value_or(0), amount));
}

// An optional event field as the page reads it: the value, or null.
inline OJson opt_json(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }
inline OJson opt_json(const std::optional<std::uint64_t>& v) { return v ? OJson(*v) : OJson(nullptr); }

// The counter as the updated line shows it: what was written, or this event's amount when nothing could be.
inline std::uint64_t count_after(const GraphNode& n, std::string_view key, std::uint64_t amount) {
  return n.data.is_object() ? n.get_u64(key).value_or(0) : amount;
}

}  // namespace kelvane::graph::trigger_writes

#pragma once
// The graph records as the page sends them and reads them back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/record.h"

namespace kelvane::graph {

struct Position {
  double x = 0;
  double y = 0;
  static constexpr auto kelvane_record() {
    return rec::record("Position", rec::field("x", &Position::x), rec::field("y", &Position::y));
  }
};

struct GraphNode {
  std::string id;
  std::string type;
  Json data;  // objects keep their members sorted by key, so they are written back in that order
  Position position;

  // The data's "label" text, otherwise "{type} Node".
  std::string label() const;
  // A member that is a JSON integer of at least 0.
  std::optional<std::uint64_t> get_u64(std::string_view key) const;
  // A member that is a JSON string.
  std::optional<std::string> get_string(std::string_view key) const;
  // Stores the value when data is an object; any other data stays as it is.
  void set_data_value(std::string_view key, Json value);

  static constexpr auto kelvane_record() {
    return rec::record("GraphNode", rec::field("id", &GraphNode::id), rec::field("type", &GraphNode::type),
                       rec::field("data", &GraphNode::data), rec::field("position", &GraphNode::position));
  }
};

struct GraphEdge {
  std::string id;
  std::string source;
  std::string target;
  std::optional<std::string> source_handle;
  std::optional<std::string> target_handle;
  static constexpr auto kelvane_record() {
    return rec::record("GraphEdge", rec::field("id", &GraphEdge::id), rec::field("source", &GraphEdge::source),
                       rec::field("target", &GraphEdge::target),
                       rec::field("source_handle", &GraphEdge::source_handle),
                       rec::field("target_handle", &GraphEdge::target_handle));
  }
};

struct GraphInstance {
  std::string id;
  std::string name;
  std::uint64_t last_modified = 0;
  bool is_active = false;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  static constexpr auto kelvane_record() {
    return rec::record("GraphInstance", rec::field("id", &GraphInstance::id),
                       rec::field("name", &GraphInstance::name),
                       rec::field("last_modified", &GraphInstance::last_modified),
                       rec::field("is_active", &GraphInstance::is_active),
                       rec::field("nodes", &GraphInstance::nodes), rec::field("edges", &GraphInstance::edges));
  }
};

struct MultiInstanceGraph {
  std::vector<GraphInstance> instances;
  static constexpr auto kelvane_record() {
    return rec::record("MultiInstanceGraph", rec::field("instances", &MultiInstanceGraph::instances));
  }
};

}  // namespace kelvane::graph

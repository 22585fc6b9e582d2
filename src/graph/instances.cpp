/*
 * Holds graph instances with one lookup index each and a map from instance id to its first
 * position, so node and edge lookups are hash lookups rather than scans. Each change rebuilds the
 * affected indexes. Every lookup locates the instance by its address and scans instead when the
 * instance is not stored here or its index could not be built. Duplicate ids resolve to the first
 * occurrence on both paths, so indexed and scanned answers agree.
 */
#include "graph/instances.h"

#include <functional>
#include <utility>

namespace kelvane::graph {

// built_ is set only after every map is filled; if anything throws, the exception leaves the
// constructor instead. try_emplace keeps the first position: edges a→b, a→c, a→b give
// from_["a"].edges {0, 1, 2} and first_to {b: 0, c: 1}.
InstanceIndex::InstanceIndex(const GraphInstance& instance) {
  nodes_.reserve(instance.nodes.size());
  for (std::size_t i = 0; i < instance.nodes.size(); ++i) nodes_.try_emplace(instance.nodes[i].id, i);
  for (std::size_t i = 0; i < instance.edges.size(); ++i) {
    const auto& e = instance.edges[i];
    auto& out = from_[e.source];
    out.edges.push_back(i);
    out.first_to.try_emplace(e.target, i);
  }
  built_ = true;
}

std::optional<std::size_t> InstanceIndex::node(std::string_view id) const {
  if (auto it = nodes_.find(id); it != nodes_.end()) return it->second;
  return std::nullopt;
}

std::span<const std::size_t> InstanceIndex::edges_from(std::string_view source) const {
  if (auto it = from_.find(source); it != from_.end()) return it->second.edges;
  return {};
}

std::optional<std::size_t> InstanceIndex::first_edge(std::string_view source, std::string_view target) const {
  auto it = from_.find(source);
  if (it == from_.end()) return std::nullopt;
  if (auto to = it->second.first_to.find(target); to != it->second.first_to.end()) return to->second;
  return std::nullopt;
}

Instances::Instances(std::vector<GraphInstance> list) { replace_all(std::move(list)); }

// The old id map describes the list just replaced, so it is marked unusable first; until
// reindex_ids succeeds, position scans.
void Instances::replace_all(std::vector<GraphInstance> list) {
  list_ = std::move(list);
  ids_built_ = false;
  index_.clear();
  index_.resize(list_.size());
  for (std::size_t i = 0; i < list_.size(); ++i) reindex(i);
  reindex_ids();
}

// The empty slot keeps index_ parallel to list_. push_back may move every instance, which
// invalidates pointers handed out earlier.
void Instances::append(GraphInstance instance) {
  list_.push_back(std::move(instance));
  index_.emplace_back();
  reindex(list_.size() - 1);
  reindex_ids();
}

// A failed build leaves an unbuilt index, so lookups in this instance scan rather than use partial
// positions.
void Instances::reindex(std::size_t at) noexcept {
  try {
    index_[at] = InstanceIndex(list_[at]);
  } catch (...) {
    index_[at] = InstanceIndex();
  }
}

// The first instance with an id wins: ids x, y, x map x to 0 and y to 1.
void Instances::reindex_ids() noexcept {
  try {
    first_with_id_.clear();
    for (std::size_t i = 0; i < list_.size(); ++i) first_with_id_.try_emplace(list_[i].id, i);
    ids_built_ = true;
  } catch (...) {
    first_with_id_.clear();
    ids_built_ = false;
  }
}

std::optional<std::size_t> Instances::position(std::string_view id) const {
  if (ids_built_) {
    if (auto it = first_with_id_.find(id); it != first_with_id_.end()) return it->second;
    return std::nullopt;
  }
  for (std::size_t i = 0; i < list_.size(); ++i)
    if (list_[i].id == id) return i;
  return std::nullopt;
}

// Recognises an instance only by its address inside list_, so a copy held elsewhere gives nothing
// and the callers scan it. std::less orders pointers that the built-in comparison may leave
// unordered.
std::optional<std::size_t> Instances::position_of(const GraphInstance& instance) const {
  if (list_.empty()) return std::nullopt;
  const std::less<const GraphInstance*> before;
  if (before(&instance, list_.data()) || !before(&instance, list_.data() + list_.size())) return std::nullopt;
  return static_cast<std::size_t>(&instance - list_.data());
}

std::optional<std::size_t> Instances::node_position(std::size_t at, std::string_view node_id) const {
  if (index_[at].built()) return index_[at].node(node_id);
  const auto& nodes = list_[at].nodes;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].id == node_id) return i;
  return std::nullopt;
}

const GraphInstance* Instances::find(std::string_view id) const {
  auto at = position(id);
  return at ? &list_[*at] : nullptr;
}

const GraphNode* Instances::node(const GraphInstance& instance, std::string_view node_id) const {
  // position_of proved that instance is list_[*at], so the indexed position is valid in
  // instance.nodes.
  if (auto at = position_of(instance)) {
    auto n = node_position(*at, node_id);
    return n ? &instance.nodes[*n] : nullptr;
  }
  // Not one of this list's: nothing is indexed for it.
  for (const auto& n : instance.nodes)
    if (n.id == node_id) return &n;
  return nullptr;
}

const GraphNode* Instances::node(std::string_view instance_id, std::string_view node_id) const {
  const auto* inst = find(instance_id);
  return inst ? node(*inst, node_id) : nullptr;
}

std::vector<const GraphEdge*> Instances::edges_from(const GraphInstance& instance, std::string_view source) const {
  std::vector<const GraphEdge*> out;
  auto at = position_of(instance);
  if (at && index_[*at].built()) {
    auto positions = index_[*at].edges_from(source);
    out.reserve(positions.size());
    for (auto i : positions) out.push_back(&instance.edges[i]);
    return out;
  }
  for (const auto& e : instance.edges)
    if (e.source == source) out.push_back(&e);
  return out;
}

const GraphEdge* Instances::first_edge(const GraphInstance& instance, std::string_view source,
                                       std::string_view target) const {
  auto at = position_of(instance);
  if (at && index_[*at].built()) {
    auto i = index_[*at].first_edge(source, target);
    return i ? &instance.edges[*i] : nullptr;
  }
  for (const auto& e : instance.edges)
    if (e.source == source && e.target == target) return &e;
  return nullptr;
}

}  // namespace kelvane::graph

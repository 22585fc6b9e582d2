#pragma once
// The processor's graph instances in arrival order, with each instance's nodes indexed by id and its
// edges by source, so a step of execution costs the same in a graph of ten nodes or of ten thousand.
// Every change goes through this class, which indexes the changed instance again before anyone can look
// into it: no lookup ever sees an index older than the instance it describes.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/records.h"

namespace kelvane::graph {

namespace index_detail {
struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
// Looked up by string_view without a copy of the key.
template <class V>
using Map = std::unordered_map<std::string, V, Hash, std::equal_to<>>;
}  // namespace index_detail

// Where things are in one instance, as it was when the index was built.
class InstanceIndex {
 public:
  // An index that knows nothing: its owner looks by scanning.
  InstanceIndex() = default;
  explicit InstanceIndex(const GraphInstance& instance);

  bool built() const { return built_; }
  // Position of the first node with this id.
  std::optional<std::size_t> node(std::string_view id) const;
  // Positions of the edges leaving this node, in edge order.
  std::span<const std::size_t> edges_from(std::string_view source) const;
  // Position of the first edge, in edge order, from `source` to `target`.
  std::optional<std::size_t> first_edge(std::string_view source, std::string_view target) const;

 private:
  template <class V>
  using Map = index_detail::Map<V>;
  struct Outgoing {
    std::vector<std::size_t> edges;
    Map<std::size_t> first_to;
  };

  bool built_ = false;
  Map<std::size_t> nodes_;
  Map<Outgoing> from_;
};

class Instances {
 public:
  Instances() = default;
  explicit Instances(std::vector<GraphInstance> list);

  // ---- reading ----
  const std::vector<GraphInstance>& list() const { return list_; }
  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }
  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  const GraphInstance& operator[](std::size_t i) const { return list_[i]; }
  const GraphInstance& front() const { return list_.front(); }

  // The first instance with this id, or null.
  const GraphInstance* find(std::string_view id) const;
  // The first node with this id in `instance`, one of this list's; null when there is none.
  const GraphNode* node(const GraphInstance& instance, std::string_view node_id) const;
  // The node of the first instance with `instance_id`, or null.
  const GraphNode* node(std::string_view instance_id, std::string_view node_id) const;
  // The edges leaving `source` in `instance`, in edge order.
  std::vector<const GraphEdge*> edges_from(const GraphInstance& instance, std::string_view source) const;
  // The first edge, in edge order, from `source` to `target` in `instance`, or null.
  const GraphEdge* first_edge(const GraphInstance& instance, std::string_view source, std::string_view target) const;

  // ---- changing ----
  void replace_all(std::vector<GraphInstance> list);
  void append(GraphInstance instance);
  // Runs `change` on the first instance with this id and indexes it again; false when there is none.
  template <class F>
  bool edit(std::string_view id, F&& change) {
    auto at = position(id);
    if (!at) return false;
    Reindex after{*this, *at};
    std::forward<F>(change)(list_[*at]);
    return true;
  }
  // Runs `change` on a node of the first instance with `instance_id` (its data, as the triggers write
  // it); false when there is no such node. A change of the node's id is indexed as well.
  template <class F>
  bool edit_node(std::string_view instance_id, std::string_view node_id, F&& change) {
    auto at = position(instance_id);
    if (!at) return false;
    auto n = node_position(*at, node_id);
    if (!n) return false;
    GraphNode& node = list_[*at].nodes[*n];
    Reindex after{*this, *at, &node, node.id};
    std::forward<F>(change)(node);
    return true;
  }

 private:
  // Indexes an instance again when the change that holds it ends, by exception too; after a change of
  // one node only when the node's id changed.
  struct Reindex {
    Instances& owner;
    std::size_t at;
    const GraphNode* node = nullptr;
    std::string node_id;
    ~Reindex() {
      if (node && node->id == node_id) return;
      owner.reindex(at);
      if (!node) owner.reindex_ids();
    }
  };

  std::optional<std::size_t> position(std::string_view id) const;
  std::optional<std::size_t> position_of(const GraphInstance& instance) const;
  std::optional<std::size_t> node_position(std::size_t at, std::string_view node_id) const;
  // Never throws: an index that cannot be built is left unbuilt, and lookups scan instead.
  void reindex(std::size_t at) noexcept;
  void reindex_ids() noexcept;

  std::vector<GraphInstance> list_;
  std::vector<InstanceIndex> index_;  // one per instance, in list order
  index_detail::Map<std::size_t> first_with_id_;
  bool ids_built_ = false;
};

}  // namespace kelvane::graph

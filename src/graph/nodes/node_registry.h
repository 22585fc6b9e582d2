#pragma once
// Node kinds by their type id; one shared, stateless executor per kind.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "graph/nodes/node_executor.h"

namespace kelvane::graph {

class NodeRegistry;
using RegisterKinds = std::function<void(NodeRegistry&)>;

// Fills a registry with the built-in node kinds.
void register_node_kinds(NodeRegistry& registry);

class NodeRegistry {
 public:
  // `builtins` fills the registry at every fill and refresh (tests hand in their own kinds).
  explicit NodeRegistry(RegisterKinds builtins = register_node_kinds);

  // A second kind under the same id replaces the first.
  void register_kind(std::string type_id, std::shared_ptr<NodeExecutor> executor);
  // Exact, byte-for-byte lookup.
  std::shared_ptr<NodeExecutor> get(std::string_view type_id) const;
  std::size_t size() const { return kinds_.size(); }
  void clear() { kinds_.clear(); }
  void register_builtin_nodes();

 private:
  RegisterKinds builtins_;
  std::unordered_map<std::string, std::shared_ptr<NodeExecutor>> kinds_;
};

using SharedRegistry = std::shared_ptr<sync::Mutex<NodeRegistry>>;

// Empties the registry and fills it again with the built-in kinds under one hold of its lock.
void refresh(const SharedRegistry& registry);

}  // namespace kelvane::graph

/*
 * Keeps node executors by type id in a map, and a lookup returns nullptr for an unknown id.
 * refresh empties the map and refills it through the constructor's builtins callback while holding
 * the registry lock, so no lookup sees a half-filled registry.
 */
#include "graph/nodes/node_registry.h"

#include "common/log.h"

namespace kelvane::graph {

NodeRegistry::NodeRegistry(RegisterKinds builtins) : builtins_(std::move(builtins)) {}

void NodeRegistry::register_kind(std::string type_id, std::shared_ptr<NodeExecutor> executor) {
  kinds_[std::move(type_id)] = std::move(executor);
}

std::shared_ptr<NodeExecutor> NodeRegistry::get(std::string_view type_id) const {
  auto it = kinds_.find(std::string(type_id));
  if (it == kinds_.end()) return nullptr;
  return it->second;
}

void NodeRegistry::register_builtin_nodes() {
  // An empty callback leaves the registry with no kinds at all.
  if (builtins_) builtins_(*this);
}

void refresh(const SharedRegistry& registry) {
  auto g = registry->lock();
  if (!g) {
    log::out("[GraphProcessor] Failed to lock node registry for refresh");
    return;
  }
  (*g)->clear();
  (*g)->register_builtin_nodes();
  log::out("[NodeRegistry] Registry refreshed with {} node types", (*g)->size());
}

}  // namespace kelvane::graph

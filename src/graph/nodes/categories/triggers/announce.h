#pragma once
// What most trigger kinds do once the engine has decided they fire: announce the node and go on.
#include "graph/nodes/node_executor.h"

namespace kelvane::graph::kinds {

inline Result<NodeExecutionResult> announce(const NodeExecutionContext& ctx) {
  if (auto r = emit_node_triggered(ctx); !r) return fail(r.error());
  return NodeExecutionResult::Continue();
}

}  // namespace kelvane::graph::kinds

#include "graph/nodes/node_registry.h"

namespace kelvane::graph {

// The built-in kinds register here, each under its type id, as they are written.
void register_node_kinds(NodeRegistry& registry) { (void)registry; }

}  // namespace kelvane::graph

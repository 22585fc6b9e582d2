#pragma once
// The three ways the event loop handles a variant: the common trigger pattern (write the event into each
// matched node, notify the page, await the node), collect-and-start (executions as separate tasks),
// and direct execution of a named node.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/runtime.h"
#include "graph/executor.h"

namespace kelvane::graph {

struct CommonTrigger {
  std::string kind;                                    // node type id, compared byte for byte
  std::function<bool(const GraphNode&)> filter;        // empty: every node of the kind; runs under the list lock
  std::string handling_line;                           // printed first
  std::function<std::string(const std::string& instance_id, const GraphNode&)> found_line;  // optional
  std::function<void(GraphNode&)> write_data;          // the event's keys, written under the list lock
  std::function<std::string(const GraphNode&)> updated_line;  // optional
  std::string event;                                   // the triggered event; empty: none is emitted
  OJson payload_keys = OJson::object();                // added after "instanceId" and "nodeId"
  std::function<std::string(const std::string& error)> failed_emit_line;
  std::string none_line;                               // when nothing matched
};

rt::Task<void> run_common_trigger(GraphProcessor self, CommonTrigger spec);

struct CollectedNode {
  std::string instance_id;
  GraphNode node;
};

// Copies of the nodes of one kind in the active instances, in list order, that pass `filter`.
std::vector<CollectedNode> collect_active_nodes(const GraphProcessor& p, std::string_view kind,
                                                const std::function<bool(const GraphNode&)>& filter = {});

}  // namespace kelvane::graph

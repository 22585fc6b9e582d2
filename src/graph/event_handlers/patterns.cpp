/*
 * Finds nodes of one kind in the active graph instances and either returns copies of them or
 * drives a CommonTrigger through them. run_common_trigger gathers matching instance and node id
 * pairs under one list lock. For each match it then relocks to write the event data, emits the
 * page event with instanceId and nodeId plus the spec's keys, and awaits the node's execution.
 * Matches are handled in list order, and the list lock is released before every emit and await.
 */
#include "graph/event_handlers/patterns.h"

#include "common/log.h"

namespace kelvane::graph {

std::vector<CollectedNode> collect_active_nodes(const GraphProcessor& p, std::string_view kind,
                                                const std::function<bool(const GraphNode&)>& filter) {
  std::vector<CollectedNode> out;
  auto g = p.instances()->lock();
  // A failed lock is logged and yields an empty vector, the same as finding no nodes.
  if (!g) {
    log::out("[GraphProcessor] Failed to lock multi graph: {}", g.error());
    return out;
  }
  for (const auto& inst : **g) {
    if (!inst.is_active) continue;
    for (const auto& n : inst.nodes)
      if (n.type == kind && (!filter || filter(n))) out.push_back({inst.id, n});
  }
  return out;
}

rt::Task<void> run_common_trigger(GraphProcessor self, CommonTrigger spec) {
  log::out("{}", spec.handling_line);
  std::vector<std::pair<std::string, std::string>> matches;
  {
    // The braces end this lock before any write, emit or await below, so each match is taken from
    // one consistent pass over the list.
    auto g = self.instances()->lock();
    if (!g) {
      log::out("[GraphProcessor] Failed to lock multi graph: {}", g.error());
      co_return;
    }
    for (const auto& inst : **g) {
      if (!inst.is_active) continue;
      for (const auto& n : inst.nodes) {
        if (n.type != spec.kind || (spec.filter && !spec.filter(n))) continue;
        matches.emplace_back(inst.id, n.id);
        if (spec.found_line) log::out("{}", spec.found_line(inst.id, n));
      }
    }
  }
  for (const auto& [instance_id, node_id] : matches) {
    {
      // Relocked once per match. If this lock fails, the write and updated_line are skipped, but
      // the event is still emitted and the node still executed.
      auto g = self.instances()->lock();
      if (g)
        (*g)->edit_node(instance_id, node_id, [&](GraphNode& n) {
          if (spec.write_data) spec.write_data(n);
          if (spec.updated_line) log::out("{}", spec.updated_line(n));
        });
    }
    if (!spec.event.empty()) {
      OJson payload = {{"instanceId", instance_id}, {"nodeId", node_id}};
      // Spec keys are assigned after the ids, so a payload_keys entry named instanceId or nodeId
      // replaces the id value.
      for (const auto& [k, v] : spec.payload_keys.items()) payload[k] = v;
      if (auto r = self.app().emit_json(spec.event, payload); !r && spec.failed_emit_line)
        log::out("{}", spec.failed_emit_line(r.error()));
    }
    // Awaited one match at a time, so the second matched node starts only after the first one's
    // execute_node returns.
    co_await GraphProcessor::execute_node(self, instance_id, node_id);
  }
  // none_line prints only when no node passed the kind check and the filter.
  if (matches.empty() && !spec.none_line.empty()) log::out("{}", spec.none_line);
}

}  // namespace kelvane::graph

// Reading and writing a node's data, and the small operations every node kind shares.
#include <fmt/format.h>

#include <utility>

#include "common/log.h"
#include "graph/nodes/node_executor.h"

namespace kelvane::graph {

// Falls back to the type followed by " Node" when data is not an object or its label is missing or
// not a string; for example, type "delay" gives "delay Node".
std::string GraphNode::label() const {
  if (data.is_object()) {
    auto it = data.find("label");
    if (it != data.end() && it->is_string()) return it->get<std::string>();
  }
  return fmt::format("{} Node", type);
}

// Yields a value only for a non-negative integer under the key. Floats, strings, bools and
// negative integers give nullopt, so -1 reads as absent instead of wrapping to a huge unsigned
// number.
std::optional<std::uint64_t> GraphNode::get_u64(std::string_view key) const {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  if (it == data.end() || !it->is_number_integer()) return std::nullopt;
  // Values built in code are signed even when non-negative; parsed text gives unsigned ones.
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<std::string> GraphNode::get_string(std::string_view key) const {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Does nothing when data is null, an array or a scalar, so a write never turns data into an
// object.
void GraphNode::set_data_value(std::string_view key, Json value) {
  if (!data.is_object()) return;
  data[std::string(key)] = std::move(value);
}

// The default clean-up has nothing to release and simply stops.
rt::Task<Result<NodeExecutionResult>> NodeExecutor::cleanup(const NodeExecutionContext&) {
  co_return NodeExecutionResult::Stop();
}

bool may_launch(const NodeExecutionContext& ctx, std::string_view tag) {
  // With no launch rates (outside a processor) every launch is allowed; otherwise LaunchRates
  // decides by instance, node id and tag.
  return !ctx.launches || ctx.launches->allow(ctx.instance_id, ctx.node.id, tag, ctx.node.label());
}

Result<void> emit_node_triggered(const NodeExecutionContext& ctx) {
  // The flag is set before the budget check and the emit, so a second call returns at once even
  // when the first was suppressed or failed to emit.
  if (std::exchange(ctx.announced, true)) return {};
  if (!ctx.chain.budget->shows(highlight_key("node", ctx.instance_id, ctx.node.id))) return {};
  OJson payload = {{"nodeId", ctx.node.id},
                   {"nodeType", ctx.node.type},
                   {"nodeLabel", ctx.node.label()},
                   {"instanceId", ctx.instance_id}};
  auto r = ctx.app().emit_json("graph_node_triggered", payload);
  if (!r) return fail(fmt::format("Failed to emit node triggered event: {}", r.error()));
  return {};
}

std::vector<std::string> get_connected_targets(const NodeExecutionContext& ctx) {
  std::vector<std::string> out;
  if (!ctx.instances) return out;
  // The instances lock is held only while target ids are copied out as strings, so the returned
  // list does not depend on the lock or on the edges staying alive.
  auto g = ctx.instances->lock();
  if (!g) return out;
  const auto* inst = (*g)->find(ctx.instance_id);
  if (!inst || !inst->is_active) return out;
  const auto leaving = (*g)->edges_from(*inst, ctx.node.id);
  out.reserve(leaving.size());
  for (const auto* e : leaving) out.push_back(e->target);
  return out;
}

Result<void> trigger_connected_nodes(const NodeExecutionContext& ctx) {
  auto targets = get_connected_targets(ctx);
  if (!ctx.trigger_node) {
    log::out("[GraphProcessor] No trigger function available for node: {}", log::escape(ctx.node.id));
    return {};
  }
  // Nothing is started when there are no targets or the chain may not go on from this node.
  if (targets.empty() || !ctx.chain.may_go_on(ctx.instance_id, ctx.node.id)) return {};
  for (const auto& target : targets) {
    // Each target uses up one follow of the chain; once follow refuses, the remaining targets in
    // edge order are skipped.
    if (!ctx.chain.follow()) break;
    auto r = (*ctx.trigger_node)(ctx.instance_id, target, ctx.chain.next());
    // A failed trigger is only logged, and the loop moves on to the next target, so the function
    // always returns success.
    if (!r)
      log::out("[GraphProcessor] Failed to trigger connected node {}: {}", log::escape(target), log::escape(r.error()));
  }
  return {};
}

}  // namespace kelvane::graph

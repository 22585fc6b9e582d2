// Reading and writing a node's data, and the small operations every node kind shares.
#include <fmt/format.h>

#include <utility>

#include "common/log.h"
#include "graph/nodes/node_executor.h"

namespace kelvane::graph {

std::string GraphNode::label() const {
  if (data.is_object()) {
    auto it = data.find("label");
    if (it != data.end() && it->is_string()) return it->get<std::string>();
  }
  return fmt::format("{} Node", type);
}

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

void GraphNode::set_data_value(std::string_view key, Json value) {
  if (!data.is_object()) return;
  data[std::string(key)] = std::move(value);
}

namespace {

template <class List>
auto* first_instance(List& list, std::string_view id) {
  for (auto& inst : list)
    if (inst.id == id) return &inst;
  return static_cast<decltype(&list.front())>(nullptr);
}

template <class Instance>
auto* first_node(Instance& instance, std::string_view id) {
  for (auto& n : instance.nodes)
    if (n.id == id) return &n;
  return static_cast<decltype(&instance.nodes.front())>(nullptr);
}

}  // namespace

GraphInstance* find_instance(std::vector<GraphInstance>& list, std::string_view id) {
  return first_instance(list, id);
}
const GraphInstance* find_instance(const std::vector<GraphInstance>& list, std::string_view id) {
  return first_instance(list, id);
}
GraphNode* find_node(GraphInstance& instance, std::string_view id) { return first_node(instance, id); }
const GraphNode* find_node(const GraphInstance& instance, std::string_view id) { return first_node(instance, id); }
GraphNode* find_node(std::vector<GraphInstance>& list, std::string_view instance_id, std::string_view node_id) {
  auto* inst = find_instance(list, instance_id);
  return inst ? find_node(*inst, node_id) : nullptr;
}
const GraphNode* find_node(const std::vector<GraphInstance>& list, std::string_view instance_id,
                           std::string_view node_id) {
  const auto* inst = find_instance(list, instance_id);
  return inst ? find_node(*inst, node_id) : nullptr;
}

rt::Task<Result<NodeExecutionResult>> NodeExecutor::cleanup(const NodeExecutionContext&) {
  co_return NodeExecutionResult::Stop();
}

bool may_launch(const NodeExecutionContext& ctx, std::string_view tag) {
  return !ctx.launches || ctx.launches->allow(ctx.instance_id, ctx.node.id, tag, ctx.node.label());
}

Result<void> emit_node_triggered(const NodeExecutionContext& ctx) {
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
  auto g = ctx.instances->lock();
  if (!g) return out;
  const auto* inst = find_instance(**g, ctx.instance_id);
  if (!inst || !inst->is_active) return out;
  for (const auto& e : inst->edges)
    if (e.source == ctx.node.id) out.push_back(e.target);
  return out;
}

Result<void> trigger_connected_nodes(const NodeExecutionContext& ctx) {
  auto targets = get_connected_targets(ctx);
  if (!ctx.trigger_node) {
    log::out("[GraphProcessor] No trigger function available for node: {}", log::escape(ctx.node.id));
    return {};
  }
  if (targets.empty() || !ctx.chain.may_go_on(ctx.instance_id, ctx.node.id)) return {};
  for (const auto& target : targets) {
    if (!ctx.chain.follow()) break;
    auto r = (*ctx.trigger_node)(ctx.instance_id, target, ctx.chain.next());
    if (!r)
      log::out("[GraphProcessor] Failed to trigger connected node {}: {}", log::escape(target), log::escape(r.error()));
  }
  return {};
}

}  // namespace kelvane::graph

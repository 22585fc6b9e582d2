// Executing one node and carrying execution on along the instance's edges.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/log.h"
#include "graph/executor.h"

namespace kelvane::graph {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

bool ends_with_trigger(std::string_view type) {
  constexpr std::string_view suffix = "-trigger";
  return type.size() >= suffix.size() && type.substr(type.size() - suffix.size()) == suffix;
}

// Unless the same edge lit up a moment ago in the same event's work.
void emit_edge(AppHandle& app, const Chain& chain, const std::string& edge_id, const std::string& source,
               const std::string& target, const std::string& instance_id) {
  if (!chain.budget->shows(highlight_key("edge", instance_id, edge_id))) return;
  OJson payload = {{"edgeId", edge_id}, {"sourceNodeId", source}, {"targetNodeId", target}, {"instanceId", instance_id}};
  if (auto r = app.emit_json("graph_edge_triggered", payload); !r)
    log::out("[GraphProcessor] Failed to emit edge triggered event: {}", r.error());
}

}  // namespace

Chain GraphProcessor::new_chain() const {
  Chain chain;
  if (event_budget_) chain.budget = event_budget_;
  return chain;
}

GraphProcessor GraphProcessor::for_one_event() const {
  GraphProcessor copy = *this;
  copy.event_budget_ = std::make_shared<WorkBudget>(work_rate_);
  return copy;
}

rt::Task<void> GraphProcessor::settle() const { co_await rt::asio::post(*strand_, rt::asio::use_awaitable); }

void GraphProcessor::spawn(rt::Task<void> task) const { rt::spawn_on(*strand_, std::move(task)); }

void GraphProcessor::start_execution(std::string instance_id, std::string node_id, std::optional<Chain> chain) const {
  if (stopped_.is_cancelled()) return;
  spawn(execute_node(*this, std::move(instance_id), std::move(node_id), std::move(chain)));
}

rt::Task<void> GraphProcessor::execute_node(GraphProcessor self, std::string instance_id, std::string node_id,
                                            std::optional<Chain> given) {
  if (self.stopped_.is_cancelled()) co_return;
  const Chain chain = given ? std::move(*given) : self.new_chain();
  if (!chain.budget->draw()) co_return;
  GraphNode node;
  {
    auto g = self.instances_->lock();
    if (!g) {
      log::out("[GraphProcessor] Failed to lock multi graph: {}", g.error());
      co_return;
    }
    const GraphInstance* inst = find_instance(**g, instance_id);
    if (!inst) {
      log::out("[GraphProcessor] Instance {} not found for node execution", log::escape(instance_id));
      co_return;
    }
    if (!inst->is_active) {
      log::out("[GraphProcessor] Cannot execute node {} in inactive instance {} ({})", log::escape(node_id),
               log::escape(inst->name), log::escape(inst->id));
      co_return;
    }
    const GraphNode* found = find_node(*inst, node_id);
    if (!found) {
      log::out("[GraphProcessor] Node {} not found in instance {} ({})", log::escape(node_id), log::escape(inst->name),
               log::escape(inst->id));
      co_return;
    }
    log::out("[GraphProcessor] Found node {} in active instance {} ({})", log::escape(node_id), log::escape(inst->name),
             log::escape(inst->id));
    node = *found;
  }
  // Page text, escaped once for every line below.
  const std::string label = log::escape(node.label());
  const std::string type = log::escape(node.type);

  std::shared_ptr<NodeExecutor> kind;
  if (auto g = self.node_registry_->lock())
    kind = (*g)->get(node.type);
  else
    log::out("[GraphProcessor] Failed to lock node registry for node type: {}", type);

  if (!kind) {
    log::out("[GraphProcessor] Unknown node type: {} - using fallback execution with event emission", type);
    auto ctx = self.context_for(node, instance_id);
    ctx.chain = chain;
    if (ends_with_trigger(node.type)) {
      log::out("[GraphProcessor] Emitting fallback event for trigger node: {} ({})", label, type);
      if (auto r = emit_node_triggered(ctx); !r)
        log::out("[GraphProcessor] Failed to emit fallback node event: {}", r.error());
    }
    self.propagate_to_all(instance_id, node_id, chain);
    co_return;
  }

  auto ctx = self.context_for(node, instance_id);
  ctx.chain = chain;
  ctx.trigger_node =
      std::make_shared<const TriggerNodeFn>([p = self](std::string inst, std::string target, Chain next) {
        return p.send_trigger_node_event(std::move(inst), std::move(target), std::move(next));
      });
  if (kind->logs_execution()) log::out("[GraphProcessor] Executing {} node: {}", type, label);

  // Deactivation ends a kind that is still waiting.
  auto raced = co_await (kind->execute(ctx) || self.stopped_.cancelled());
  if (raced.index() == 1 || self.stopped_.is_cancelled()) co_return;
  auto result = std::move(std::get<0>(raced));

  if (!result) {
    log::out("[GraphProcessor] Node execution failed for {} ({}): {}", label, type, log::escape(result.error()));
    self.propagate_to_all(instance_id, node_id, chain);
    co_return;
  }
  if (result->kind != NodeExecutionResult::Kind::Stop && kind->emits_triggered_event()) {
    if (auto r = emit_node_triggered(ctx); !r) log::out("[GraphProcessor] Failed to emit node event: {}", r.error());
  }
  switch (result->kind) {
    case NodeExecutionResult::Kind::Continue:
      log::out("[GraphProcessor] ✓ Propagating to connected nodes from {} ({})", label, type);
      self.propagate_to_all(instance_id, node_id, chain);
      break;
    case NodeExecutionResult::Kind::ExecuteTargets:
      log::out("[GraphProcessor] ✓ Executing specific targets from {} ({})", label, type);
      for (const auto& target : result->targets) self.propagate_to_target(instance_id, node_id, target, chain);
      break;
    case NodeExecutionResult::Kind::Stop:
      log::out("[GraphProcessor] ❌ No propagation from {} ({}) - execution stopped", label, type);
      break;
  }
}

void GraphProcessor::propagate_to_all(const std::string& instance_id, const std::string& node_id,
                                      const Chain& chain) const {
  if (stopped_.is_cancelled()) return;
  std::vector<std::pair<std::string, std::string>> edges;
  {
    auto g = instances_->lock();
    if (!g) return;
    const auto* inst = find_instance(**g, instance_id);
    if (!inst || !inst->is_active) return;
    for (const auto& e : inst->edges)
      if (e.source == node_id) edges.emplace_back(e.id, e.target);
  }
  if (edges.empty() || !chain.may_go_on(instance_id, node_id)) return;
  for (auto& [edge_id, target] : edges) {
    // Each edge is a step of the event's work, taken before its highlight goes out or its target is queued.
    if (stopped_.is_cancelled() || !chain.follow()) return;
    emit_edge(*app_, chain, edge_id, node_id, target, instance_id);
    start_execution(instance_id, target, chain.next());
  }
}

void GraphProcessor::propagate_to_target(const std::string& instance_id, const std::string& node_id,
                                         const std::string& target_id, const Chain& chain) const {
  if (stopped_.is_cancelled()) return;
  std::optional<std::string> edge_id;
  {
    auto g = instances_->lock();
    if (!g) return;
    const auto* inst = find_instance(**g, instance_id);
    if (!inst || !inst->is_active) return;
    for (const auto& e : inst->edges)
      if (e.source == node_id && e.target == target_id) {
        edge_id = e.id;
        break;
      }
  }
  if (!chain.may_go_on(instance_id, node_id) || !chain.follow()) return;
  if (edge_id) emit_edge(*app_, chain, *edge_id, node_id, target_id, instance_id);
  start_execution(instance_id, target_id, chain.next());
}

}  // namespace kelvane::graph

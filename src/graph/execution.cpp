// Executing one node and carrying execution on along the instance's edges.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/log.h"
#include "graph/executor.h"

namespace kelvane::graph {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// Tests the type for the "-trigger" suffix. "twitch-raid-trigger" passes; "trigger" fails the size
// check, being 7 characters against the suffix's 8.
bool ends_with_trigger(std::string_view type) {
  constexpr std::string_view suffix = "-trigger";
  return type.size() >= suffix.size() && type.substr(type.size() - suffix.size()) == suffix;
}

// Unless the same edge lit up a moment ago in the same event's work.
void emit_edge(AppHandle& app, const Chain& chain, const std::string& edge_id, const std::string& source,
               const std::string& target, const std::string& instance_id) {
  // A false from shows drops only the highlight; the callers still queue the edge's target.
  if (!chain.budget->shows(highlight_key("edge", instance_id, edge_id))) return;
  OJson payload = {{"edgeId", edge_id}, {"sourceNodeId", source}, {"targetNodeId", target}, {"instanceId", instance_id}};
  // A failed emit is only logged, and propagation goes on.
  if (auto r = app.emit_json("graph_edge_triggered", payload); !r)
    log::out("[GraphProcessor] Failed to emit edge triggered event: {}", r.error());
}

// The node to run, copied out of its instance while the instance is active; logs why there is none.
std::optional<GraphNode> runnable_node(const SharedInstances& instances, const std::string& instance_id,
                                       const std::string& node_id) {
  // Returns a copy of the node, so nothing after this function holds the list lock or a pointer
  // into the list.
  auto g = instances->lock();
  if (!g) {
    log::out("[GraphProcessor] Failed to lock multi graph: {}", g.error());
    return std::nullopt;
  }
  const GraphInstance* inst = (*g)->find(instance_id);
  if (!inst) {
    log::out("[GraphProcessor] Instance {} not found for node execution", log::escape(instance_id));
    return std::nullopt;
  }
  if (!inst->is_active) {
    log::out("[GraphProcessor] Cannot execute node {} in inactive instance {} ({})", log::escape(node_id),
             log::escape(inst->name), log::escape(inst->id));
    return std::nullopt;
  }
  const GraphNode* found = (*g)->node(*inst, node_id);
  if (!found) {
    log::out("[GraphProcessor] Node {} not found in instance {} ({})", log::escape(node_id), log::escape(inst->name),
             log::escape(inst->id));
    return std::nullopt;
  }
  log::out("[GraphProcessor] Found node {} in active instance {} ({})", log::escape(node_id), log::escape(inst->name),
           log::escape(inst->id));
  return *found;
}

// Page text, escaped once for every line about the node.
struct NodeNames {
  std::string label;
  std::string type;
};

std::shared_ptr<NodeExecutor> kind_of(const SharedRegistry& registry, const GraphNode& node, const NodeNames& names) {
  // A null result, whether from a failed lock or from the registry itself, sends execute_node to
  // run_fallback.
  if (auto g = registry->lock()) return (*g)->get(node.type);
  log::out("[GraphProcessor] Failed to lock node registry for node type: {}", names.type);
  return nullptr;
}

// A node of no known kind still lights up when it is a trigger, and execution goes on past it.
void run_fallback(const GraphProcessor& self, const GraphNode& node, const std::string& instance_id,
                  const std::string& node_id, const Chain& chain, const NodeNames& names) {
  log::out("[GraphProcessor] Unknown node type: {} - using fallback execution with event emission", names.type);
  auto ctx = self.context_for(node, instance_id);
  ctx.chain = chain;
  if (ends_with_trigger(node.type)) {
    log::out("[GraphProcessor] Emitting fallback event for trigger node: {} ({})", names.label, names.type);
    if (auto r = emit_node_triggered(ctx); !r)
      log::out("[GraphProcessor] Failed to emit fallback node event: {}", r.error());
  }
  // The fallback continues along every outgoing edge whether or not the node is a trigger.
  self.propagate_to_all(instance_id, node_id, chain);
}

NodeExecutionContext execution_context(const GraphProcessor& self, const GraphNode& node,
                                       const std::string& instance_id, const Chain& chain) {
  auto ctx = self.context_for(node, instance_id);
  ctx.chain = chain;
  // Gives the kind a way to queue another node through the event channel, carrying the chain the
  // kind passes on.
  ctx.trigger_node = std::make_shared<const TriggerNodeFn>(
      [p = self](std::string inst, std::string target, Chain next) {
        return p.send_trigger_node_event(std::move(inst), std::move(target), std::move(next));
      });
  return ctx;
}

// Where execution goes after a node has run: on along its edges, to the targets it chose, or nowhere.
void carry_on(const GraphProcessor& self, const NodeExecutor& kind, const NodeExecutionContext& ctx,
              const Result<NodeExecutionResult>& result, const std::string& instance_id, const std::string& node_id,
              const Chain& chain, const NodeNames& names) {
  // A failed execution is logged with its escaped error and still propagates along every edge, but
  // emits no triggered event.
  if (!result) {
    log::out("[GraphProcessor] Node execution failed for {} ({}): {}", names.label, names.type,
             log::escape(result.error()));
    self.propagate_to_all(instance_id, node_id, chain);
    return;
  }
  // Stop suppresses the triggered event; the other two results emit it only for kinds that ask for
  // it.
  if (result->kind != NodeExecutionResult::Kind::Stop && kind.emits_triggered_event()) {
    if (auto r = emit_node_triggered(ctx); !r) log::out("[GraphProcessor] Failed to emit node event: {}", r.error());
  }
  switch (result->kind) {
    case NodeExecutionResult::Kind::Continue:
      log::out("[GraphProcessor] ✓ Propagating to connected nodes from {} ({})", names.label, names.type);
      self.propagate_to_all(instance_id, node_id, chain);
      break;
    case NodeExecutionResult::Kind::ExecuteTargets:
      log::out("[GraphProcessor] ✓ Executing specific targets from {} ({})", names.label, names.type);
      // Each listed target goes through propagate_to_target separately, so a target listed twice
      // is started twice, each time drawing on the chain.
      for (const auto& target : result->targets) self.propagate_to_target(instance_id, node_id, target, chain);
      break;
    case NodeExecutionResult::Kind::Stop:
      log::out("[GraphProcessor] ❌ No propagation from {} ({}) - execution stopped", names.label, names.type);
      break;
  }
}

// The node kind's part of an execution and where execution goes after it. Deactivation ends a kind
// that is still waiting. What the kind waits for (an answer from OBS, say) is not the engine's work.
rt::Task<void> run_kind(GraphProcessor self, std::shared_ptr<NodeExecutor> kind, NodeExecutionContext ctx,
                        std::string instance_id, std::string node_id, Chain chain, NodeNames names,
                        WorkBudget::Busy busy) {
  // The busy mark is paused while the kind waits and resumed only if the run was not stopped.
  busy.pause();
  auto raced = co_await (kind->execute(ctx) || self.stopped().cancelled());
  // Index 1 means stopping won the race. The second check covers stopping that lands as execute
  // finishes; either way there is no carry_on and no event.
  if (raced.index() == 1 || self.stopped().is_cancelled()) co_return;
  busy.resume();
  carry_on(self, *kind, ctx, std::get<0>(raced), instance_id, node_id, chain, names);
}

}  // namespace

Chain GraphProcessor::new_chain() const {
  Chain chain;
  // Only a processor copy made by for_one_event carries an event budget; otherwise the Chain keeps
  // its default-constructed budget.
  if (event_budget_) chain.budget = event_budget_;
  return chain;
}

GraphProcessor GraphProcessor::for_one_event() const {
  GraphProcessor copy = *this;
  // Each event gets a fresh budget at work_rate_, shared by every chain this copy starts.
  copy.event_budget_ = std::make_shared<WorkBudget>(work_rate_);
  return copy;
}

// Resumes after the strand has run the posted completion, which comes after the handlers posted
// ahead of it.
rt::Task<void> GraphProcessor::settle() const { co_await rt::asio::post(*strand_, rt::asio::use_awaitable); }

void GraphProcessor::spawn(rt::Task<void> task) const { rt::spawn_on(*strand_, std::move(task)); }

void GraphProcessor::start_execution(std::string instance_id, std::string node_id, std::optional<Chain> chain) const {
  if (stopped_.is_cancelled()) return;
  Chain next = chain ? std::move(*chain) : new_chain();
  // Busy from now: a flood of queued executions keeps the engine's clock running for its work.
  WorkBudget::Busy queued(next.budget);
  // Spawned on the strand and not awaited. The queued busy mark moves into the execution, so the
  // work counts from the moment it is queued.
  spawn(execute_node(*this, std::move(instance_id), std::move(node_id), std::move(next), std::move(queued)));
}

rt::Task<void> GraphProcessor::execute_node(GraphProcessor self, std::string instance_id, std::string node_id,
                                            std::optional<Chain> given, WorkBudget::Busy queued) {
  if (self.stopped_.is_cancelled()) co_return;
  const Chain chain = given ? std::move(*given) : self.new_chain();
  // A busy mark handed over by start_execution is reused; a direct caller gets a new one on this
  // chain's budget.
  WorkBudget::Busy busy = queued ? std::move(queued) : WorkBudget::Busy(chain.budget);
  // An exhausted budget ends the execution silently, before the node is even looked up.
  if (!chain.budget->draw()) co_return;
  auto node = runnable_node(self.instances_, instance_id, node_id);
  if (!node) co_return;
  const NodeNames names{log::escape(node->label()), log::escape(node->type)};
  auto kind = kind_of(self.node_registry_, *node, names);
  if (!kind) {
    run_fallback(self, *node, instance_id, node_id, chain, names);
    co_return;
  }
  auto ctx = execution_context(self, *node, instance_id, chain);
  if (kind->logs_execution()) log::out("[GraphProcessor] Executing {} node: {}", names.type, names.label);
  if (kind->waits_alone()) {
    // Whoever awaits this execution (the event loop, say) goes on at once.
    WorkBudget::Busy queued_alone(chain.budget);
    // The spawned run gets its own busy mark, and the local one is dropped when this coroutine
    // returns.
    self.spawn(run_kind(self, std::move(kind), std::move(ctx), std::move(instance_id), std::move(node_id), chain,
                        names, std::move(queued_alone)));
    co_return;
  }
  // Awaited inline, so the caller waits for the kind and its carry_on. carry_on only spawns the
  // targets, so downstream nodes are not awaited.
  co_await run_kind(self, std::move(kind), std::move(ctx), std::move(instance_id), std::move(node_id), chain, names,
                    std::move(busy));
}

void GraphProcessor::propagate_to_all(const std::string& instance_id, const std::string& node_id,
                                      const Chain& chain) const {
  if (stopped_.is_cancelled()) return;
  // Edge ids and targets are copied under the lock and used after it is released.
  std::vector<std::pair<std::string, std::string>> edges;
  {
    auto g = instances_->lock();
    if (!g) return;
    const auto* inst = (*g)->find(instance_id);
    if (!inst || !inst->is_active) return;
    const auto leaving = (*g)->edges_from(*inst, node_id);
    edges.reserve(leaving.size());
    for (const auto* e : leaving) edges.emplace_back(e->id, e->target);
  }
  // may_go_on is checked once for the node. follow is checked per edge, and a false from it ends
  // all the remaining edges.
  if (edges.empty() || !chain.may_go_on(instance_id, node_id)) return;
  for (auto& [edge_id, target] : edges) {
    // Each edge is a step of the event's work, taken before its highlight goes out or its target is queued.
    if (stopped_.is_cancelled() || !chain.follow()) return;
    emit_edge(*app_, chain, edge_id, node_id, target, instance_id);
    // Each target gets its own chain.next(), computed from the same parent chain.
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
    const auto* inst = (*g)->find(instance_id);
    if (!inst || !inst->is_active) return;
    // Only the first edge between the pair is used for the highlight.
    if (const auto* e = (*g)->first_edge(*inst, node_id, target_id)) edge_id = e->id;
  }
  if (!chain.may_go_on(instance_id, node_id) || !chain.follow()) return;
  if (edge_id) emit_edge(*app_, chain, *edge_id, node_id, target_id, instance_id);
  // The target starts even with no edge from this node; it just gets no highlight.
  start_execution(instance_id, target_id, chain.next());
}

}  // namespace kelvane::graph

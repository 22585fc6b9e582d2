// Each handler reads its arguments, takes the processor slot, does one thing and answers.
#include "graph/commands.h"

#include <fmt/format.h>

#include "common/log.h"
#include "graph/executor.h"
#include "graph/parameter_monitor_commands.h"
#include "graph/slots.h"

namespace kelvane::graph {
namespace {

// The error every with_processor command returns when the slot holds no processor.
constexpr std::string_view kNotInitialized = "Graph processor not initialized";

// Builds the message every handler returns when the slot cannot be locked.
std::string lock_error(const std::string& e) { return fmt::format("Failed to lock processor: {}", e); }

// Reads the options stored in app state when there are any, else the defaults, afresh on each
// initialization.
ProcessorOptions options_of(AppHandle& app) {
  if (app.states().has<ProcessorOptions>()) return app.states().get<ProcessorOptions>();
  return {};
}

// Creates and starts the processor when the slot holds none.
Result<void> initialize_graph_processor(AppHandle& app) {
  // The slot stays locked across the check and the creation, so two callers cannot both find it
  // empty and start two processors.
  auto slot = app.states().shared<GraphProcessorSlot>();
  auto g = slot->lock();
  if (!g) return fail(lock_error(g.error()));
  // A slot that already holds a processor returns success with nothing started.
  if (**g) return {};
  // create gives the processor together with the receiving end of its channel. The event loop is
  // spawned with both before the processor is moved into the slot.
  auto [processor, receiver] = GraphProcessor::create(app, options_of(app));
  processor.spawn(GraphProcessor::run(processor, std::move(receiver)));
  **g = std::make_shared<GraphProcessor>(std::move(processor));
  log::out("[GraphCommands] Graph processor initialized and started");
  return {};
}

rt::Task<CommandResult> activate_graph(CommandContext ctx) {
  log::out("[GraphCommands] Activating graph processor");
  auto slot = ctx.state<GraphProcessorSlot>();
  // initialize_graph_processor locks the slot itself, so the emptiness check runs in its own scope
  // and drops the lock first.
  bool empty = false;
  {
    auto g = slot->lock();
    if (!g) co_return fail(lock_error(g.error()));
    empty = !**g;
  }
  // If another caller fills the slot in between, initialization finds it full and does nothing.
  if (empty)
    if (auto r = initialize_graph_processor(ctx.app); !r) co_return fail(r.error());
  if (auto r = ctx.app.emit_json("graph_activated", OJson(nullptr)); !r)
    co_return fail(fmt::format("Failed to emit event: {}", r.error()));
  // Parameter monitoring is spawned only if the slot can be locked and still holds a processor; a
  // lock failure here is not reported.
  if (auto g = slot->lock(); g && **g) rt::spawn(GraphProcessor::sync_parameter_monitoring(****g));
  log::out("[GraphCommands] Graph processor activated successfully");
  co_return done();
}

rt::Task<CommandResult> deactivate_graph(CommandContext ctx) {
  log::out("[GraphCommands] Deactivating graph processor");
  auto slot = ctx.state<GraphProcessorSlot>();
  // old keeps the processor alive after the slot is cleared, so it can be awaited outside the
  // lock.
  std::shared_ptr<GraphProcessor> old;
  {
    auto g = slot->lock();
    // A broken slot is reported: the old processor may still be running.
    if (!g) co_return fail(lock_error(g.error()));
    // deactivate is called while the processor is still in the slot and the lock is held.
    if (**g) {
      (***g)->deactivate();
      old = std::move(***g);
      (*g)->reset();
    }
    log::out("[GraphCommands] Graph processor cleared from state");
  }
  // Once this answers, no step of the old processor's graph work is still under way.
  if (old) co_await old->settle();
  // graph_deactivated is emitted after the settle, and also when the slot was already empty.
  if (auto r = ctx.app.emit_json("graph_deactivated", OJson(nullptr)); !r)
    co_return fail(fmt::format("Failed to emit event: {}", r.error()));
  log::out("[GraphCommands] Graph processor deactivated successfully");
  co_return done();
}

rt::Task<CommandResult> is_graph_active(CommandContext ctx) {
  auto g = ctx.state<GraphProcessorSlot>()->lock();
  if (!g) co_return fail(lock_error(g.error()));
  // True exactly when the slot holds a processor.
  co_return OJson(static_cast<bool>(**g));
}

rt::Task<CommandResult> execute_graph(CommandContext ctx) {
  // Same as the first step of activation, without emitting an event or starting monitoring.
  if (auto r = initialize_graph_processor(ctx.app); !r) co_return fail(r.error());
  co_return done();
}

// The processor in the slot, with the slot held for the rest of the command.
template <class Fn>
CommandResult with_processor(CommandContext& ctx, Fn fn) {
  // The guard g lives until return, so fn runs with the slot locked and the processor cannot be
  // cleared or replaced meanwhile.
  auto slot = ctx.state<GraphProcessorSlot>();
  auto g = slot->lock();
  if (!g) return fail(lock_error(g.error()));
  if (!**g) return fail(std::string(kNotInitialized));
  const GraphProcessor& p = ****g;
  Result<void> r = fn(p);
  if (!r) return fail(r.error());
  return done();
}

rt::Task<CommandResult> update_multi_instance_graph(CommandContext ctx) {
  // Each update handler parses all its arguments before touching the slot, so a bad argument fails
  // without taking the lock.
  auto graph = ctx.arg<MultiInstanceGraph>("multiGraph");
  if (!graph) co_return fail(graph.error());
  co_return with_processor(ctx, [&](const GraphProcessor& p) { return p.update_multi_instance_graph(std::move(*graph)); });
}

rt::Task<CommandResult> update_single_instance(CommandContext ctx) {
  auto instance = ctx.arg<GraphInstance>("instance");
  if (!instance) co_return fail(instance.error());
  co_return with_processor(ctx, [&](const GraphProcessor& p) { return p.update_single_instance(std::move(*instance)); });
}

rt::Task<CommandResult> update_instance_nodes(CommandContext ctx) {
  // instanceId is read before nodes; the first missing or malformed argument is the error
  // returned.
  auto id = ctx.arg<std::string>("instanceId");
  if (!id) co_return fail(id.error());
  auto nodes = ctx.arg<std::vector<GraphNode>>("nodes");
  if (!nodes) co_return fail(nodes.error());
  co_return with_processor(
      ctx, [&](const GraphProcessor& p) { return p.update_instance_nodes(std::move(*id), std::move(*nodes)); });
}

rt::Task<CommandResult> update_instance_edges(CommandContext ctx) {
  // Same pattern as the node update, with edges as the second argument.
  auto id = ctx.arg<std::string>("instanceId");
  if (!id) co_return fail(id.error());
  auto edges = ctx.arg<std::vector<GraphEdge>>("edges");
  if (!edges) co_return fail(edges.error());
  co_return with_processor(
      ctx, [&](const GraphProcessor& p) { return p.update_instance_edges(std::move(*id), std::move(*edges)); });
}

rt::Task<CommandResult> update_instance_activation(CommandContext ctx) {
  auto id = ctx.arg<std::string>("instanceId");
  if (!id) co_return fail(id.error());
  // The activation flag is read as a bool after the instance id.
  auto active = ctx.arg<bool>("isActive");
  if (!active) co_return fail(active.error());
  co_return with_processor(ctx,
                           [&](const GraphProcessor& p) { return p.update_instance_activation(std::move(*id), *active); });
}

rt::Task<CommandResult> get_multi_instance_graph(CommandContext ctx) {
  MultiInstanceGraph graph;
  // The instance list is copied under the graph's own lock, nested inside the slot lock. The
  // answer is built only after both locks are gone.
  auto r = with_processor(ctx, [&](const GraphProcessor& p) -> Result<void> {
    auto g = p.instances()->lock();
    if (!g) return fail(fmt::format("Failed to lock multi graph: {}", g.error()));
    graph.instances = (*g)->list();
    return {};
  });
  // A failure is returned as it is, without the graph.
  if (!r) co_return r;
  co_return answer(graph);
}

rt::Task<CommandResult> trigger_graph_node(CommandContext ctx) {
  auto node_id = ctx.arg<std::string>("nodeId");
  if (!node_id) co_return fail(node_id.error());
  co_return with_processor(ctx, [&](const GraphProcessor& p) -> Result<void> {
    auto g = p.instances()->lock();
    if (!g) return fail(fmt::format("Failed to lock multi graph: {}", g.error()));
    bool found = false;
    // Every active instance holding the node is triggered, not only the first, and inactive ones
    // are skipped.
    for (const auto& inst : **g) {
      if (!inst.is_active) continue;
      if (!(*g)->node(inst, *node_id)) continue;
      // A failed send ends the loop at once, and instances already triggered stay triggered.
      if (auto r = p.send_trigger_node_event(inst.id, *node_id); !r) return r;
      found = true;
    }
    // found is still false only when no active instance holds the node.
    if (!found) return fail(fmt::format("Node '{}' not found in any active instance", *node_id));
    return {};
  });
}

rt::Task<CommandResult> trigger_graph_node_in_instance(CommandContext ctx) {
  auto instance_id = ctx.arg<std::string>("instanceId");
  if (!instance_id) co_return fail(instance_id.error());
  auto node_id = ctx.arg<std::string>("nodeId");
  if (!node_id) co_return fail(node_id.error());
  // Sends straight to the named instance; unlike trigger_graph_node it checks neither activity nor
  // whether the node exists.
  co_return with_processor(
      ctx, [&](const GraphProcessor& p) { return p.send_trigger_node_event(std::move(*instance_id), std::move(*node_id)); });
}

rt::Task<CommandResult> trigger_mox_hotkey_in_graph(CommandContext ctx) {
  auto hotkey_id = ctx.arg<std::string>("hotkeyId");
  if (!hotkey_id) co_return fail(hotkey_id.error());
  // The hotkey id is moved into the event send.
  co_return with_processor(ctx, [&](const GraphProcessor& p) { return p.send_mox_hotkey_event(std::move(*hotkey_id)); });
}

rt::Task<CommandResult> trigger_mox_model_loaded_in_graph(CommandContext ctx) {
  auto loaded = ctx.arg<bool>("modelLoaded");
  if (!loaded) co_return fail(loaded.error());
  auto name = ctx.arg<std::string>("modelName");
  if (!name) co_return fail(name.error());
  auto id = ctx.arg<std::string>("modelId");
  if (!id) co_return fail(id.error());
  // All three arguments are parsed before the slot is taken.
  co_return with_processor(ctx, [&](const GraphProcessor& p) {
    return p.send_mox_model_loaded_event(*loaded, std::move(*name), std::move(*id));
  });
}

rt::Task<CommandResult> trigger_mox_tracking_status_changed_in_graph(CommandContext ctx) {
  auto face = ctx.arg<bool>("faceFound");
  if (!face) co_return fail(face.error());
  auto left = ctx.arg<bool>("leftHandFound");
  if (!left) co_return fail(left.error());
  auto right = ctx.arg<bool>("rightHandFound");
  if (!right) co_return fail(right.error());
  // The three flags are passed in the order face, left hand, right hand.
  co_return with_processor(
      ctx, [&](const GraphProcessor& p) { return p.send_mox_tracking_status_changed_event(*face, *left, *right); });
}

rt::Task<CommandResult> trigger_windows_focus_changed_in_graph(CommandContext ctx) {
  auto previous = ctx.arg<std::optional<WindowInfo>>("previousApp");
  if (!previous) co_return fail(previous.error());
  auto current = ctx.arg<std::optional<WindowInfo>>("currentApp");
  if (!current) co_return fail(current.error());
  // Both windows are read as optionals and passed on as read.
  co_return with_processor(ctx, [&](const GraphProcessor& p) {
    return p.send_windows_focus_changed_event(std::move(*previous), std::move(*current));
  });
}

}  // namespace

// Each string is the command name callers use, bound to its handler. The parameter monitor
// commands are registered into the same table last.
void register_commands(CommandTable& table) {
  table.add("activate_graph", activate_graph);
  table.add("deactivate_graph", deactivate_graph);
  table.add("is_graph_active", is_graph_active);
  table.add("execute_graph", execute_graph);
  table.add("update_multi_instance_graph", update_multi_instance_graph);
  table.add("update_single_instance", update_single_instance);
  table.add("update_instance_nodes", update_instance_nodes);
  table.add("update_instance_edges", update_instance_edges);
  table.add("update_instance_activation", update_instance_activation);
  table.add("get_multi_instance_graph", get_multi_instance_graph);
  table.add("trigger_graph_node", trigger_graph_node);
  table.add("trigger_graph_node_in_instance", trigger_graph_node_in_instance);
  table.add("trigger_mox_hotkey_in_graph", trigger_mox_hotkey_in_graph);
  table.add("trigger_mox_model_loaded_in_graph", trigger_mox_model_loaded_in_graph);
  table.add("trigger_mox_tracking_status_changed_in_graph", trigger_mox_tracking_status_changed_in_graph);
  table.add("trigger_windows_focus_changed_in_graph", trigger_windows_focus_changed_in_graph);
  register_parameter_monitor_commands(table);
}

}  // namespace kelvane::graph

// The processor's bookkeeping of its instances, its deactivation and the checks over the active graphs.
#include "graph/executor.h"

#include <fmt/format.h>

#include <unordered_set>

#include "common/clock.h"
#include "common/log.h"
#include "common/utf8.h"
#include "graph/slots.h"

namespace kelvane::graph {
namespace {

// Whole milliseconds since the Unix epoch; a clock before the epoch is an error.
Result<std::uint64_t> now_ms() {
  // Reads the system clock through the shared clock helper. A negative count means a time before
  // the epoch and fails; otherwise the duration is truncated to whole milliseconds, so 1.9999 s
  // after the epoch gives 1999.
  auto since = clock::system_now().time_since_epoch();
  if (since.count() < 0) return fail("System time error: second time provided was later than self");
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Every method that locks the instance list reports a broken lock with this wording, followed by
// the lock's own error text.
std::string instance_lock_error(const std::string& e) { return fmt::format("Failed to lock multi graph: {}", e); }

// Sets only the id, name, timestamp and flag; the update methods fill in nodes or edges on the
// result afterwards. The name is derived from the id, so id "abc" is named "Graph Instance abc".
GraphInstance new_instance(const std::string& id, std::uint64_t now, bool active) {
  GraphInstance inst;
  inst.id = id;
  inst.name = fmt::format("Graph Instance {}", id);
  inst.last_modified = now;
  inst.is_active = active;
  return inst;
}

}  // namespace

// All state is held through shared pointers, so copies of the returned processor share one
// instance list, flag, registry, monitor slot and echo store. The sender stays inside the
// processor and the receiver goes back to the caller for the loop. The flag starts false, and
// built-in node kinds are registered only if the registry lock succeeds.
std::pair<GraphProcessor, rt::Receiver<GraphEvent>> GraphProcessor::create(AppHandle& app, ProcessorOptions options) {
  auto [tx, rx] = rt::channel<GraphEvent>();
  GraphProcessor p;
  p.event_sender_.emplace(std::move(tx));
  p.instances_ = std::make_shared<InstanceList>();
  p.is_active_ = std::make_shared<sync::Mutex<bool>>(false);
  p.app_ = &app;
  p.strand_.emplace(rt::asio::make_strand(rt::Runtime::get().executor()));
  p.work_rate_ = options.work_rate;
  p.launches_ = std::make_shared<LaunchRates>();
  p.hotkey_echoes_ = std::make_shared<HotkeyEchoes>();
  p.node_registry_ = std::make_shared<sync::Mutex<NodeRegistry>>(std::in_place, std::move(options.register_kinds));
  if (auto g = p.node_registry_->lock()) (*g)->register_builtin_nodes();
  // The factory from the options picks the monitor when one is given; otherwise an idle monitor is
  // used.
  std::shared_ptr<ProcessorParameterMonitor> monitor =
      options.parameter_monitor ? options.parameter_monitor(app) : std::make_shared<IdleParameterMonitor>();
  p.parameter_monitor_ =
      std::make_shared<sync::Mutex<std::optional<std::shared_ptr<ProcessorParameterMonitor>>>>(std::move(monitor));
  return {std::move(p), std::move(rx)};
}

bool GraphProcessor::is_active() const {
  auto g = is_active_->lock();
  return g && **g;
}

// Copies the shared handles rather than their contents, so a node kind sees and changes the same
// instance list, echo store and launch rates the processor uses, and gets the processor's stop
// token.
NodeExecutionContext GraphProcessor::context_for(const GraphNode& node, const std::string& instance_id) const {
  NodeExecutionContext ctx;
  ctx.app_handle = app_;
  ctx.node = node;
  ctx.instance_id = instance_id;
  ctx.instances = instances_;
  ctx.stopped = stopped_;
  ctx.hotkey_echoes = hotkey_echoes_;
  ctx.launches = launches_;
  return ctx;
}

// Replaces the whole list under the lock, then releases it before the focus check, which locks the
// same list again.
Result<void> GraphProcessor::update_multi_instance_graph(MultiInstanceGraph graph) const {
  {
    auto g = instances_->lock();
    if (!g) return fail(instance_lock_error(g.error()));
    (*g)->replace_all(std::move(graph.instances));
    log::out("[GraphProcessor] Multi-graph updated with {} instances", (*g)->size());
  }
  check_focus_monitoring();
  return {};
}

// The id is copied first because the edit callback moves the instance into the found slot. When
// edit reports no match, the instance is appended as given. Its own last_modified is kept and not
// restamped.
Result<void> GraphProcessor::update_single_instance(GraphInstance instance) const {
  {
    auto g = instances_->lock();
    if (!g) return fail(instance_lock_error(g.error()));
    const std::string id = instance.id;
    const bool replaced = (*g)->edit(id, [&](GraphInstance& found) {
      found = std::move(instance);
      log::out("[GraphProcessor] Updated single instance: {} ({})", log::escape(found.name), log::escape(found.id));
    });
    if (!replaced) {
      log::out("[GraphProcessor] Added new instance: {} ({})", log::escape(instance.name), log::escape(instance.id));
      (*g)->append(std::move(instance));
    }
  }
  check_focus_monitoring();
  return {};
}

// An empty list clears the edges. Otherwise, edges whose source or target is not a node id of the
// instance are dropped before storing: with nodes a and b, the edges a→b and a→c keep only a→b and
// log one cleanup. No focus or parameter check follows this update.
Result<void> GraphProcessor::update_instance_edges(std::string instance_id, std::vector<GraphEdge> edges) const {
  auto g = instances_->lock();
  if (!g) return fail(instance_lock_error(g.error()));
  // Carries a clock failure out of the callback. By then the edges are already replaced, and only
  // the timestamp is left unchanged.
  Result<void> out;
  const bool found = (*g)->edit(instance_id, [&](GraphInstance& inst) {
    if (edges.empty()) {
      inst.edges.clear();
      auto now = now_ms();
      if (!now) {
        out = fail(now.error());
        return;
      }
      inst.last_modified = *now;
      log::out("[GraphProcessor] Cleared all edges for instance: {}", log::escape(inst.name));
      return;
    }
    std::unordered_set<std::string> ids;
    for (const auto& n : inst.nodes) ids.insert(n.id);
    auto before = edges.size();
    std::erase_if(edges, [&](const GraphEdge& e) { return !ids.contains(e.source) || !ids.contains(e.target); });
    if (auto dropped = before - edges.size(); dropped > 0)
      log::out("[GraphProcessor] Cleaned up {} invalid edges from instance: {}", dropped, log::escape(inst.name));
    inst.edges = std::move(edges);
    auto now = now_ms();
    if (!now) {
      out = fail(now.error());
      return;
    }
    inst.last_modified = *now;
    log::out("[GraphProcessor] Updated edges for instance: {} ({} edges)", log::escape(inst.name), inst.edges.size());
  });
  if (found) return out;
  // An unknown id creates an inactive instance holding the edges unfiltered, because it has no
  // nodes yet to check them against.
  auto now = now_ms();
  if (!now) return fail(now.error());
  auto created = new_instance(instance_id, *now, false);
  created.edges = std::move(edges);
  log::out("[GraphProcessor] Created new instance: {} ({} edges)", log::escape(created.name), created.edges.size());
  (*g)->append(std::move(created));
  return {};
}

// Sets the flag before reading the clock, so a clock failure returns an error with the flag
// already changed. An unknown id is created with the requested flag.
Result<void> GraphProcessor::update_instance_activation(std::string instance_id, bool active) const {
  bool existed = false;
  {
    auto g = instances_->lock();
    if (!g) return fail(instance_lock_error(g.error()));
    Result<void> out;
    existed = (*g)->edit(instance_id, [&](GraphInstance& inst) {
      inst.is_active = active;
      auto now = now_ms();
      if (!now) {
        out = fail(now.error());
        return;
      }
      inst.last_modified = *now;
      log::out("[GraphProcessor] Updated activation for instance: {} (active: {})", log::escape(inst.name), active);
    });
    if (!out) return out;
    if (!existed) {
      auto now = now_ms();
      if (!now) return fail(now.error());
      auto created = new_instance(instance_id, *now, active);
      log::out("[GraphProcessor] Created new instance: {} (active: {})", log::escape(created.name), active);
      (*g)->append(std::move(created));
    }
  }
  // Both follow-ups run after the lock is released. Parameter monitoring is resynced only when the
  // instance already existed.
  check_focus_monitoring();
  if (existed) rt::spawn(sync_parameter_monitoring(*this));
  return {};
}

// Works in two locked passes. The first snapshots the old nodes and flag, and the cleanup task
// then gets a copy of the new nodes, because nodes is moved into the instance later. The second
// pass replaces the nodes. is_active is used only when the instance has to be created; an existing
// instance keeps its flag.
Result<void> GraphProcessor::update_instance_nodes(std::string instance_id, std::vector<GraphNode> nodes,
                                                   std::optional<bool> is_active) const {
  std::vector<GraphNode> previous;
  std::optional<bool> was_active;
  {
    auto g = instances_->lock();
    if (!g) return fail(instance_lock_error(g.error()));
    if (const auto* inst = (*g)->find(instance_id)) {
      previous = inst->nodes;
      was_active = inst->is_active;
    }
  }
  rt::spawn(cleanup_deleted_node(*this, instance_id, std::move(previous), nodes));
  {
    auto g = instances_->lock();
    if (!g) return fail(instance_lock_error(g.error()));
    Result<void> out;
    const bool found = (*g)->edit(instance_id, [&](GraphInstance& inst) {
      inst.nodes = std::move(nodes);
      auto now = now_ms();
      if (!now) {
        out = fail(now.error());
        return;
      }
      inst.last_modified = *now;
      log::out("[GraphProcessor] Updated nodes for instance: {} ({} nodes)", log::escape(inst.name), inst.nodes.size());
    });
    if (!out) return out;
    if (!found) {
      // Takes the explicit flag first, then the flag seen in the first pass, else active when
      // nodes were given. For example, an id unseen in both passes with three nodes and no flag
      // becomes active.
      bool active = is_active.value_or(was_active.value_or(!nodes.empty()));
      auto now = now_ms();
      if (!now) return fail(now.error());
      auto created = new_instance(instance_id, *now, active);
      created.nodes = std::move(nodes);
      log::out("[GraphProcessor] Created new instance: {} ({} nodes, active: {})", log::escape(created.name),
               created.nodes.size(), active);
      (*g)->append(std::move(created));
    }
  }
  refresh(node_registry_);
  rt::spawn(sync_parameter_monitoring(*this));
  return {};
}

// Runs the node kind's cleanup for each node in previous whose id no longer appears in current.
// The registry lock is held only for the lookup and is released before awaiting. A missing kind or
// a failed cleanup is logged, and the loop moves on to the next node. The self copy keeps the
// shared state alive while the task runs.
rt::Task<void> GraphProcessor::cleanup_deleted_node(GraphProcessor self, std::string instance_id,
                                                    std::vector<GraphNode> previous, std::vector<GraphNode> current) {
  std::unordered_set<std::string> kept;
  for (const auto& n : current) kept.insert(n.id);
  for (const auto& node : previous) {
    if (kept.contains(node.id)) continue;
    log::out("[GraphProcessor] Cleaning up deleted node: {} (type: {})", log::escape(node.id), log::escape(node.type));
    std::shared_ptr<NodeExecutor> kind;
    if (auto g = self.node_registry_->lock()) kind = (*g)->get(node.type);
    if (!kind) {
      log::out("[GraphProcessor] No cleanup executor found for node type: {}", log::escape(node.type));
      continue;
    }
    auto ctx = self.context_for(node, instance_id);
    auto r = co_await kind->cleanup(ctx);
    if (r)
      log::out("[GraphProcessor] Cleanup completed for node: {}", log::escape(node.id));
    else
      log::out("[GraphProcessor] Cleanup failed for node {} ({}): {}", log::escape(node.id), log::escape(node.type),
               r.error());
  }
}

// The guard on the active flag stays held until the function returns. The stop token is cancelled
// before the parameter monitor is stopped. sync_parameter_monitoring checks the token again after
// its sync, so a sync racing with this stop still ends stopped.
void GraphProcessor::deactivate() const {
  auto active = is_active_->lock();
  if (active) **active = false;
  // Ends the loop and every execution still waiting: nothing of this processor runs on.
  stopped_.cancel();
  // Stops the monitor only when the lock succeeds and a monitor is stored.
  if (auto m = parameter_monitor_->lock(); m && **m) {
    if (auto r = (***m)->stop())
      log::out("[GraphProcessor] Stopped parameter monitoring");
    else
      log::out("[GraphProcessor] Failed to stop parameter monitoring: {}", r.error());
  }
  // The focus slot may not be registered at all, so its presence is checked before it is fetched;
  // check_focus_monitoring does the same.
  if (app_->states().has<WindowsFocusMonitorSlot>()) {
    auto slot = app_->states().shared<WindowsFocusMonitorSlot>();
    if (auto g = slot->lock(); g && **g && (***g)->is_monitoring()) {
      (***g)->stop_monitoring();
      log::out("[GraphProcessor] Stopped Windows focus monitoring (graph processor shutdown)");
    }
  }
  log::out("[GraphProcessor] Deactivating graph processor");
}

// Monitoring is wanted only when an active instance holds a focus trigger, though inactive
// instances still add to the logged focus-node count. For example, an inactive instance with two
// focus triggers beside an active one with none logs 2 focus nodes and should_monitor=false. The
// instance lock ends before the slot lock is taken.
void GraphProcessor::check_focus_monitoring() const {
  bool should_monitor = false;
  std::size_t active_count = 0, focus_nodes = 0;
  {
    auto g = instances_->lock();
    if (!g) {
      log::out("[GraphProcessor] Failed to lock multi graph: {}", g.error());
      return;
    }
    for (const auto& inst : **g) {
      if (inst.is_active) ++active_count;
      for (const auto& n : inst.nodes) {
        if (n.type != kFocusTriggerKind) continue;
        ++focus_nodes;
        if (inst.is_active) should_monitor = true;
      }
    }
  }
  log::out("[GraphProcessor] Focus monitor check: {} active instances, {} focus nodes, should_monitor={}",
           active_count, focus_nodes, should_monitor);
  if (!app_->states().has<WindowsFocusMonitorSlot>()) return;
  auto slot = app_->states().shared<WindowsFocusMonitorSlot>();
  auto g = slot->lock();
  if (!g) {
    log::out("[GraphProcessor] Failed to lock Windows focus monitor: {}", g.error());
    return;
  }
  // An empty slot is filled from the registered factory, or with an idle monitor when no factory
  // is registered or it returns null; the monitor is then started if it is not running. When
  // monitoring is not wanted, only a present, running monitor is stopped.
  if (should_monitor) {
    if (!**g) {
      std::shared_ptr<FocusMonitor> made;
      if (app_->states().has<FocusMonitorFactory>()) made = app_->states().get<FocusMonitorFactory>().make();
      if (!made) made = std::make_shared<IdleFocusMonitor>();
      **g = std::move(made);
      log::out("[GraphProcessor] Created Windows focus monitor instance");
    }
    if (!(***g)->is_monitoring()) {
      (***g)->start_monitoring(*app_);
      log::out("[GraphProcessor] Started Windows focus monitoring (active focus nodes detected)");
    }
  } else if (**g && (***g)->is_monitoring()) {
    (***g)->stop_monitoring();
    log::out("[GraphProcessor] Stopped Windows focus monitoring (no active focus nodes)");
  }
}

// Gathers parameterId from the parameter trigger nodes of active instances, skipping nodes without
// the field or with only whitespace in it. The set removes duplicates across instances and keeps
// the ids sorted. A broken lock gives an empty set.
std::set<std::string> GraphProcessor::collect_monitored_parameter_ids() const {
  std::set<std::string> out;
  auto g = instances_->lock();
  if (!g) return out;
  for (const auto& inst : **g) {
    if (!inst.is_active) continue;
    for (const auto& n : inst.nodes) {
      if (n.type != kParameterTriggerKind) continue;
      auto id = n.get_string("parameterId");
      if (!id) continue;
      if (utf8::is_blank(*id)) continue;  // kept untrimmed when it has content
      out.insert(*id);
    }
  }
  return out;
}

// Counts a parameter trigger even when its parameterId is missing or blank, so this can be true
// while collect_monitored_parameter_ids returns an empty set. A broken lock reports false.
bool GraphProcessor::has_active_parameter_triggers() const {
  auto g = instances_->lock();
  if (!g) return false;
  for (const auto& inst : **g) {
    if (!inst.is_active) continue;
    for (const auto& n : inst.nodes)
      if (n.type == kParameterTriggerKind) return true;
  }
  return false;
}

// The monitor pointer is copied out under the lock and the lock is released before the await, so
// deactivate can take that lock while the sync runs. The ids and the trigger flag each come from a
// separate lock of the instance list.
rt::Task<void> GraphProcessor::sync_parameter_monitoring(GraphProcessor self) {
  // A sync that comes after deactivation must not start the old processor's poller again.
  if (self.stopped_.is_cancelled()) co_return;
  std::shared_ptr<ProcessorParameterMonitor> monitor;
  if (auto g = self.parameter_monitor_->lock(); g && **g) monitor = ***g;
  if (!monitor) co_return;
  co_await monitor->sync(self.collect_monitored_parameter_ids(), self.has_active_parameter_triggers());
  // Deactivated while the sync ran: its stop may have come before the sync's start.
  if (self.stopped_.is_cancelled()) (void)monitor->stop();
}

}  // namespace kelvane::graph

// The avatar variants: each collects its nodes, decides which fire and starts every firing node as a
// task of its own, so a slow graph never holds up the loop. They write nothing into the nodes.
#include <set>

#include "common/log.h"
#include "graph/event_handlers/handlers.h"
#include "graph/event_handlers/kind_decisions.h"
#include "graph/event_handlers/patterns.h"

namespace kelvane::graph {
namespace {

// Node type ids that collect_active_nodes compares against each node's type. The model-loaded id
// is also the registry key deciding_kind looks up.
constexpr std::string_view kHotkeyKind = "mox-hotkey-trigger";
constexpr std::string_view kModelLoadedKind = "mox-model-loaded-trigger";
constexpr std::string_view kTrackingKind = "mox-face-tracking-trigger";

// The registered kind for a type id, when it takes the decision D itself.
template <class D>
std::shared_ptr<NodeExecutor> deciding_kind(const GraphProcessor& p, std::string_view type) {
  // Returns nullptr both when the registry lock fails and when the registered kind does not
  // implement D, so the caller falls back to its own rule in either case. The guard is released on
  // return, and the returned shared_ptr keeps the kind alive.
  auto g = p.node_registry()->lock();
  if (!g) return nullptr;
  auto kind = (*g)->get(type);
  return dynamic_cast<D*>(kind.get()) ? kind : nullptr;
}

// The resolved type and triggerOn are kept next to fires only so the handler can print them.
struct TrackingDecision {
  std::string type;
  std::string trigger_on;
  bool fires = false;
};

TrackingDecision decide_tracking(const GraphNode& node, const GraphEvent::MoxTrackingStatusChanged& e) {
  // A missing trackingType defaults to "face" and a missing triggerOn to "both". fires starts
  // false and is always set below.
  TrackingDecision d{node.get_string("trackingType").value_or("face"), node.get_string("triggerOn").value_or("both")};
  std::optional<bool> watched;
  // Example: with type "any_hand", left found and right lost, watched is true. With triggerOn
  // "lost", fires is then false.
  if (d.type == "any")
    watched = e.face_found || e.left_hand_found || e.right_hand_found;
  else if (d.type == "face")
    watched = e.face_found;
  else if (d.type == "any_hand")
    watched = e.left_hand_found || e.right_hand_found;
  else if (d.type == "left_hand")
    watched = e.left_hand_found;
  else if (d.type == "right_hand")
    watched = e.right_hand_found;
  // Any triggerOn other than "found" or "lost", including the default "both", fires on every
  // change whatever the watched state.
  if (!watched)
    d.fires = true;  // an unknown tracking type fires on every change
  else if (d.trigger_on == "found")
    d.fires = *watched;
  else if (d.trigger_on == "lost")
    d.fires = !*watched;
  else
    d.fires = true;
  return d;
}

}  // namespace

// Example: with targetModelId "abc", a loaded event for "xyz" gives false and one for "abc" gives
// true. An absent or empty target fires for any loaded model. An unload event never fires.
bool model_loaded_rule(const GraphNode& node, bool model_loaded, const std::string& model_id) {
  auto target = node.get_string("targetModelId");
  if (target && !target->empty()) return model_loaded && model_id == *target;
  return model_loaded;
}

namespace {

// Plain functions: no lambda or temporary lives inside a coroutine frame here.
void run_MoxHotkey(const GraphProcessor& p, const GraphEvent::MoxHotkey& e) {
  // The echo of a hotkey the graph triggered goes on with the chain that sent it.
  auto echo = p.hotkey_echoes().claim(e.hotkey_id);
  if (echo)
    log::out("[GraphProcessor] MOX hotkey {} is the echo of a graph request (hop {})", log::escape(e.hotkey_id),
             echo->hops);
  // Keeps only hotkey trigger nodes whose moxHotkeyId equals the event's id; a node without that
  // key never matches.
  auto matches = collect_active_nodes(p, kHotkeyKind, [&e](const GraphNode& n) {
    auto id = n.get_string("moxHotkeyId");
    return id && *id == e.hotkey_id;
  });
  if (matches.empty()) return;
  // The set only counts distinct instances for the log line.
  std::set<std::string> instances;
  for (const auto& m : matches) instances.insert(m.instance_id);
  log::out("[GraphProcessor] MOX hotkey triggered {} nodes across {} active instances", matches.size(),
           instances.size());
  // Each match's ids are moved out, since matches is not read after this loop.
  for (auto& m : matches) {
    // Without an echo, each match starts a fresh execution. With an echo, only matches that
    // may_go_on accepts are started, and they get echo->next(), so the claimed chain carries on.
    if (!echo) {
      p.start_execution(std::move(m.instance_id), std::move(m.node.id));
    } else if (echo->may_go_on(m.instance_id, m.node.id)) {
      p.start_execution(std::move(m.instance_id), std::move(m.node.id), echo->next());
    }
  }
}

void run_MoxModelLoaded(const GraphProcessor& p, const GraphEvent::MoxModelLoaded& e) {
  auto nodes = collect_active_nodes(p, kModelLoadedKind);
  if (nodes.empty()) return;
  log::out("[GraphProcessor] Processing MOX model {} event for {} trigger nodes (model: {})",
           e.model_loaded ? "loaded" : "unloaded", nodes.size(), e.model_name);
  // Looked up once per event rather than per node. A missing or non-deciding kind makes every node
  // use model_loaded_rule.
  auto kind = deciding_kind<ModelLoadedDecision>(p, kModelLoadedKind);
  for (auto& c : nodes) {
    bool fires = false;
    if (kind) {
      auto ctx = p.context_for(c.node, c.instance_id);
      // The reference cast cannot throw here, because deciding_kind already checked that the kind
      // implements ModelLoadedDecision.
      fires = dynamic_cast<ModelLoadedDecision&>(*kind).should_trigger(ctx, e.model_loaded, e.model_id);
    } else {
      fires = model_loaded_rule(c.node, e.model_loaded, e.model_id);
    }
    log::out("[GraphProcessor] Model loaded trigger criteria {} for node: {} (model: {}, loaded: {})",
             fires ? "met" : "not met", c.node.id, e.model_name, e.model_loaded);
    if (fires) p.start_execution(std::move(c.instance_id), std::move(c.node.id));
  }
}

void run_MoxTrackingStatusChanged(const GraphProcessor& p, const GraphEvent::MoxTrackingStatusChanged& e) {
  auto nodes = collect_active_nodes(p, kTrackingKind);
  if (nodes.empty()) return;
  log::out(
      "[GraphProcessor] Processing MOX face tracking status change for {} trigger nodes (face: {}, left: {}, "
      "right: {})",
      nodes.size(), e.face_found, e.left_hand_found, e.right_hand_found);
  for (auto& c : nodes) {
    auto d = decide_tracking(c.node, e);
    log::out("[GraphProcessor] Face tracking trigger criteria {} for node: {} (type: {}, trigger: {})",
             d.fires ? "met" : "not met", c.node.id, d.type, d.trigger_on);
    if (d.fires) p.start_execution(std::move(c.instance_id), std::move(c.node.id));
  }
}

void run_MoxParameterValueChanged(const GraphProcessor& p, const GraphEvent::MoxParameterValueChanged& e) {
  // Unlike model-loaded, there is no fallback rule here. If the registry lock fails or the kind
  // has no ParameterChangeDecision, that node simply does not fire.
  auto nodes = collect_active_nodes(p, kParameterTriggerKind, [&e](const GraphNode& n) {
    auto id = n.get_string("parameterId");
    return id && *id == e.parameter_name;
  });
  for (auto& c : nodes) {
    bool fires = false;
    {
      // The decision runs under the registry's lock, never together with the instance list's.
      auto g = p.node_registry()->lock();
      // Skips only this node; the lock is tried again for the next one.
      if (!g) continue;
      auto kind = (*g)->get(kParameterTriggerKind);
      auto* decision = dynamic_cast<ParameterChangeDecision*>(kind.get());
      if (!decision) continue;
      auto ctx = p.context_for(c.node, c.instance_id);
      fires = decision->should_trigger(ctx, e.parameter_name, e.old_value, e.new_value);
    }
    if (fires) p.start_execution(std::move(c.instance_id), std::move(c.node.id));
  }
}

}  // namespace

// The work is one synchronous call and the coroutine has no suspension point of its own. Starting
// the nodes is left to start_execution.
rt::Task<void> handle(GraphProcessor p, GraphEvent::MoxHotkey e) {
  run_MoxHotkey(p, e);
  co_return;
}

rt::Task<void> handle(GraphProcessor p, GraphEvent::MoxModelLoaded e) {
  run_MoxModelLoaded(p, e);
  co_return;
}

rt::Task<void> handle(GraphProcessor p, GraphEvent::MoxTrackingStatusChanged e) {
  run_MoxTrackingStatusChanged(p, e);
  co_return;
}

rt::Task<void> handle(GraphProcessor p, GraphEvent::MoxParameterValueChanged e) {
  run_MoxParameterValueChanged(p, e);
  co_return;
}

}  // namespace kelvane::graph

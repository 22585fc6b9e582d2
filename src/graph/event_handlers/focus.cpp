// The foreground-window variant: every focus trigger of an active instance is tested against the
// change (gained, lost or both, by process name), and each one that fires gets the new application
// written into its data, is announced to the page and is awaited before the next.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "graph/event_handlers/handlers.h"

namespace kelvane::graph {
namespace {

// Only the process name is compared. A missing window becomes nullopt, which every mode below
// treats as having no app.
std::optional<std::string> process_of(const std::optional<WindowInfo>& w) {
  if (!w) return std::nullopt;
  return w->process_name;
}

// Used only for the log line; a missing name is printed as None.
std::string plain_or_none(const std::optional<std::string>& name) { return name ? log::escape(*name) : "None"; }

// The focus test of one node; prints its evaluation line.
bool focus_fires(const std::string& mode, const std::string& target, const std::optional<std::string>& previous,
                 const std::optional<std::string>& current) {
  // Example: previous "a.exe", current "b.exe", target "b.exe" gives matches and different_prev,
  // so it fires. If previous was already "b.exe" it does not fire, so refocusing the same app
  // never re-triggers.
  if (mode == "focus-gained") {
    if (!current) {
      log::out("[GraphProcessor] Focus-gained evaluation: no current app, trigger=false");
      return false;
    }
    bool matches = *current == target;
    bool different_prev = !previous || *previous != target;
    bool fire = matches && different_prev;
    log::out("[GraphProcessor] Focus-gained evaluation: current={}, matches={}, different_prev={}, trigger={}",
             log::escape(*current), matches, different_prev, fire);
    return fire;
  }
  // Mirrors focus-gained: it fires only when the target was the previous app and the current one
  // is another app or none.
  if (mode == "focus-lost") {
    if (!previous) {
      log::out("[GraphProcessor] Focus-lost evaluation: no previous app, trigger=false");
      return false;
    }
    bool matches = *previous == target;
    bool different_curr = !current || *current != target;
    bool fire = matches && different_curr;
    log::out("[GraphProcessor] Focus-lost evaluation: previous={}, matches={}, different_curr={}, trigger={}",
             log::escape(*previous), matches, different_curr, fire);
    return fire;
  }
  // Example: previous is the target and current is none, so lost is true and it fires. Going from
  // the target to the target gives neither gained nor lost.
  if (mode == "both") {
    bool now_target = current && *current == target;
    bool was_target = previous && *previous == target;
    bool gained = now_target && !was_target;
    bool lost = was_target && !now_target;
    bool fire = gained || lost;
    log::out("[GraphProcessor] Both evaluation: focus_gained={}, focus_lost={}, trigger={}", gained, lost, fire);
    return fire;
  }
  // An unrecognised mode never fires, and the line shows the mode so the mismatch can be found.
  log::out("[GraphProcessor] Unknown trigger mode: {}, trigger=false", log::escape(mode));
  return false;
}

// Holds copies of the ids so the instance list's lock can be dropped before any node is written or
// executed.
struct FocusMatch {
  std::string instance_id;
  std::string node_id;
  std::string mode;
};

}  // namespace

rt::Task<void> handle(GraphProcessor p, GraphEvent::WindowsFocusChanged e) {
  auto previous = process_of(e.previous_app);
  auto current = process_of(e.current_app);
  log::out("[GraphProcessor] Handling Windows focus change: {} -> {}", plain_or_none(previous),
           plain_or_none(current));
  // Matches are collected under one lock that is released before any node runs, so execute_node
  // never runs while this handler holds the instance lock.
  std::vector<FocusMatch> matches;
  {
    auto g = p.instances()->lock();
    if (!g) {
      log::out("[GraphProcessor] Failed to lock multi graph: {}", g.error());
      co_return;
    }
    for (const auto& inst : **g) {
      if (!inst.is_active) {
        log::out("[GraphProcessor] Skipping inactive instance: {}", log::escape(inst.id));
        continue;
      }
      log::out("[GraphProcessor] Checking active instance: {} with {} nodes", log::escape(inst.id), inst.nodes.size());
      for (const auto& n : inst.nodes) {
        if (n.type != kFocusTriggerKind) continue;
        auto target = n.get_string("targetApplication");
        // A node without triggerMode is treated as focus-gained.
        auto mode = n.get_string("triggerMode").value_or("focus-gained");
        log::out("[GraphProcessor] Found Windows focus trigger node {} with target: {}, mode: {}", log::escape(n.id),
                 text::debug_opt_str(target), log::escape(mode));
        // Only a missing targetApplication skips the node. An empty string is kept and compared
        // like any other process name.
        if (!target) {
          log::out("[GraphProcessor] ⚠️ Windows focus node {} has no target application set, skipping",
                   log::escape(n.id));
          continue;
        }
        if (!focus_fires(mode, *target, previous, current)) {
          log::out("[GraphProcessor] ❌ Windows focus node will NOT trigger: {} (conditions not met)",
                   log::escape(n.id));
          continue;
        }
        log::out("[GraphProcessor] ✅ Windows focus node WILL TRIGGER: {} in instance: {} (trigger: {}, target: {})",
                 log::escape(n.id), log::escape(inst.id), log::escape(mode), log::escape(*target));
        matches.push_back({inst.id, n.id, mode});
      }
    }
  }
  for (const auto& m : matches) {
    {
      // Relocks for each match. If the lock fails, the data write is skipped silently, but the
      // emit and the execution below still happen.
      auto g = p.instances()->lock();
      if (g)
        (*g)->edit_node(m.instance_id, m.node_id, [&](GraphNode& n) {
          // The node stores the string "None" for no app, whereas the payload below sends null.
          n.set_data_value("currentApplication", current ? Json(*current) : Json("None"));
          n.set_data_value("lastFocusChange", text::rfc3339_now());
          log::out("[GraphProcessor] Updated Windows focus node {} with current app: {}", log::escape(n.id),
                   text::debug_opt_str(current));
        });
    }
    OJson payload = {{"nodeId", m.node_id},
                     {"instanceId", m.instance_id},
                     {"triggerMode", m.mode},
                     {"previousApp", previous ? OJson(*previous) : OJson(nullptr)},
                     {"currentApp", current ? OJson(*current) : OJson(nullptr)}};
    if (auto r = p.app().emit_json("graph_windows_focus_triggered", payload); !r)
      log::out("[GraphProcessor] Failed to emit Windows focus trigger event: {}", r.error());
    // Awaited in turn, so the next matching node starts only after this one finishes.
    co_await GraphProcessor::execute_node(p, m.instance_id, m.node_id);
  }
  // Reached only when the lock succeeded; a lock failure already returned above.
  if (matches.empty()) log::out("[GraphProcessor] No matching Windows focus trigger nodes found");
}

}  // namespace kelvane::graph

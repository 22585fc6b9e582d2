/*
 * Filters virtual camera start and stop events by the node's target mode. It logs the active flag,
 * the state text and the filter. It lower-cases the target so that "Start" and "START" pick the
 * same mode. Then it sets passes from the active flag alone; the state text is only logged.
 */
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

// Only ASCII letters lower-case into the three mode words, so ASCII lowering decides them exactly.
std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

class ObsVirtualCamStateTriggerNode : public NodeExecutor {
 public:
  // This kind lets the engine announce it; it never emits on its own.
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto& n = ctx.node;
    const bool active = flag_or(n, "active");
    const auto state = text_or(n, "state", "Unknown");
    // A missing or non-text target defaults to "toggle", which accepts both states.
    const auto target = text_or(n, "targetVirtualCamState", "toggle");
    log::out("[ObsVirtualCamStateTriggerNode] Virtual cam state trigger executed:");
    log::out("  Node: {}", log::escape(n.label()));
    log::out("  State: {} (active: {})", log::escape(state), bool_text(active));
    log::out("  Target filter: {}", log::escape(target));
    log::out("  Connected: {}", bool_text(flag_or(n, "isConnected")));
    // Only the mode choice uses the lowered text; the logs show the target as written.
    const auto mode = ascii_lower(target);
    // passes starts as true, so "toggle" and any unrecognised mode, such as "pause", accept every
    // state.
    bool passes = true;
    if (mode == "stop") {
      log::out("  Filter mode: STOP - checking if active={}", bool_text(active));
      // STOP mode passes only when the camera is inactive; with active=true, passes becomes false
      // and the node stops.
      passes = !active;
    } else if (mode == "start") {
      log::out("  Filter mode: START - checking if active={}", bool_text(active));
      passes = active;
    } else if (mode == "toggle") {
      log::out("  Filter mode: TOGGLE - accepting any state change");
    } else {
      log::out("  Filter mode: UNKNOWN - accepting all");
    }
    if (!passes) {
      // The blocked message names the current state from the active flag, not from the state text.
      log::out("  ❌ State filter BLOCKED: current {} doesn't match target '{}'", active ? "STARTED" : "STOPPED",
               log::escape(target));
      co_return NodeExecutionResult::Stop();
    }
    log::out("  ✓ State filter PASSED: triggering downstream nodes");
    co_return NodeExecutionResult::Continue();
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_obs_virtual_cam_state_trigger() {
  return std::make_shared<ObsVirtualCamStateTriggerNode>();
}

}  // namespace kelvane::graph::kinds

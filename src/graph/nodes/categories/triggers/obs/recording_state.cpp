/*
 * Runs an OBS recording-state trigger from the node's data. It reads and logs the state, file
 * path, connection flag and duration, then matches the state against targetRecordingState. With no
 * target it announces and continues for any state. Otherwise decide chooses: a mismatch returns
 * Stop without announcing, and a match announces and continues.
 */
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

// A one-state filter: fires when the recording reached `wanted`.
bool one_state(const std::string& r, const char* target, const char* wanted) {
  if (r == wanted) {
    log::out("  State filter match: {} -> {} - triggering", target, wanted);
    return true;
  }
  log::out("  State filter: '{}' != {} - not triggering", log::escape(r), wanted);
  return false;
}

// Verb-style targets map to past-tense states, so "Pause" matches "Paused". The two toggle targets
// accept either of their pair, and any other target is compared literally. For example, "Toggle
// Pause/Resume" with state "Stopped" fails, while target "Started" matches "Started".
bool decide(const std::string& r, const std::string& t) {
  if (t == "Start") return one_state(r, "Start", "Started");
  if (t == "Stop") return one_state(r, "Stop", "Stopped");
  if (t == "Pause") return one_state(r, "Pause", "Paused");
  if (t == "Resume") return one_state(r, "Resume", "Resumed");
  if (t == "Toggle Start/Stop") {
    if (r == "Started" || r == "Stopped") {
      log::out("  Toggle Start/Stop filter match: '{}' - triggering", r);
      return true;
    }
    log::out("  Toggle Start/Stop filter: '{}' not Started/Stopped - not triggering", log::escape(r));
    return false;
  }
  if (t == "Toggle Pause/Resume") {
    if (r == "Paused" || r == "Resumed") {
      log::out("  Toggle Pause/Resume filter match: '{}' - triggering", r);
      return true;
    }
    log::out("  Toggle Pause/Resume filter: '{}' not Paused/Resumed - not triggering", log::escape(r));
    return false;
  }
  if (r == t) {
    log::out("  State filter match: '{}' - triggering", log::escape(t));
    return true;
  }
  log::out("  State filter active: '{}' != '{}' - not triggering", log::escape(r), log::escape(t));
  return false;
}

class ObsRecordingStateTriggerNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto& n = ctx.node;
    const auto state = text_or(n, "recordingState", "Unknown");
    const auto file_path = text_or(n, "filePath");
    const auto target = text_or(n, "targetRecordingState");
    log::out("[ObsRecordingStateTriggerNode] Recording state trigger executed: {} (state: {}, connected: {})",
             log::escape(n.label()), log::escape(state), bool_text(flag_or(n, "isConnected")));
    if (!file_path.empty()) log::out("  File path: {}", log::escape(file_path));
    // The engine records the duration under this key.
    if (auto duration = count_or(n, "recordingDuration"); duration > 0) log::out("  Duration: {}ms", duration);
    // An empty filter is the only path that continues without consulting decide.
    if (target.empty()) {
      log::out("  No state filter - triggering on any state change");
      co_return announce(ctx, NodeExecutionResult::Continue());
    }
    // A mismatch stops here before announce, so the node is not reported as triggered.
    if (!decide(state, target)) co_return NodeExecutionResult::Stop();
    co_return announce(ctx, NodeExecutionResult::Continue());
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_obs_recording_state_trigger() {
  return std::make_shared<ObsRecordingStateTriggerNode>();
}

}  // namespace kelvane::graph::kinds

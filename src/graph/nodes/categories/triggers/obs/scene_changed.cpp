/*
 * Decides whether an OBS scene switch fires this node, using the current and previous scene names,
 * an optional target scene and a trigger mode read from the node's data. decide only tests and
 * logs. A false result makes execute return Stop without announcing, and a true one announces and
 * continues. "scene-entered" tests the current scene, "scene-exited" the previous one, and "both"
 * either; unknown modes are logged and behave as "scene-entered".
 */
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

// Whether the node fires for the scene it is now in (C) and the one before (P), by filter T and mode M.
bool decide(const std::string& c, const std::string& p, const std::string& t, const std::string& m) {
  const bool known = m == "both" || m == "scene-exited" || m == "scene-entered";
  if (!known) log::out("  Unknown trigger mode '{}', defaulting to scene-entered", log::escape(m));
  // With no target, every mode fires except "scene-exited" when no previous scene is given.
  if (t.empty()) {
    if (m == "scene-exited") {
      if (p.empty()) {
        log::out("  No scene filter, mode 'scene-exited' - no previous scene, not triggering");
        return false;
      }
      log::out("  No scene filter, mode 'scene-exited' - triggering (previous: {})", log::escape(p));
      return true;
    }
    if (m == "scene-entered" || m == "both")
      log::out("  No scene filter, mode '{}' - triggering on any scene change", log::escape(m));
    return true;
  }
  // With target "Live", a switch from "Intro" to "Live" fires "scene-entered" and "both". A switch
  // from "Live" to "Intro" fires "scene-exited" and "both".
  if (m == "scene-entered") {
    if (c == t) {
      log::out("  Scene filter match: '{}' entered - triggering", log::escape(t));
      return true;
    }
    log::out("  Scene filter: '{}' != '{}' - not triggering (mode: scene-entered)", log::escape(c), log::escape(t));
    return false;
  }
  if (m == "scene-exited") {
    if (p == t) {
      log::out("  Scene filter match: '{}' exited (to: {}) - triggering", log::escape(t), log::escape(c));
      return true;
    }
    if (p.empty())
      log::out("  Scene filter: no previous scene - not triggering (mode: scene-exited)");
    else
      log::out("  Scene filter: '{}' != '{}' - not triggering (mode: scene-exited)", log::escape(p), log::escape(t));
    return false;
  }
  if (m == "both") {
    if (c == t) {
      log::out("  Scene filter match: '{}' entered - triggering (mode: both)", log::escape(t));
      return true;
    }
    if (p == t) {
      log::out("  Scene filter match: '{}' exited (to: {}) - triggering (mode: both)", log::escape(t), log::escape(c));
      return true;
    }
    log::out("  Scene filter: no match for '{}' (current: {}, previous: {}) - not triggering (mode: both)", log::escape(t), log::escape(c), log::escape(p));
    return false;
  }
  // Unknown modes reach this point and match the current scene, as "scene-entered" does.
  if (c == t) {
    log::out("  Scene filter match: '{}' entered - triggering (default)", log::escape(t));
    return true;
  }
  log::out("  Scene filter: '{}' != '{}' - not triggering (default)", log::escape(c), log::escape(t));
  return false;
}

class ObsSceneChangedTriggerNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto& n = ctx.node;
    const auto current = text_or(n, "sceneName", "Unknown");
    const auto uuid = text_or(n, "sceneUuid");
    const auto previous = text_or(n, "previousSceneName");
    const auto target = text_or(n, "targetSceneName");
    const auto mode = text_or(n, "triggerMode", "scene-entered");
    log::out(
        "[ObsSceneChangedTriggerNode] Scene changed trigger executed: {} (current: {}, previous: {}, mode: {}, "
        "preview: {})",
        log::escape(n.label()), log::escape(current), log::escape(previous), log::escape(mode),
        bool_text(flag_or(n, "isPreview")));
    if (!uuid.empty()) log::out("  Scene UUID: {}", log::escape(uuid));
    // A mismatch stops here before announce, so the node is not reported as triggered.
    if (!decide(current, previous, target, mode)) co_return NodeExecutionResult::Stop();
    co_return announce(ctx, NodeExecutionResult::Continue());
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_obs_scene_changed_trigger() {
  return std::make_shared<ObsSceneChangedTriggerNode>();
}

}  // namespace kelvane::graph::kinds

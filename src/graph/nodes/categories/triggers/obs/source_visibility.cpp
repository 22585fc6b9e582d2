/*
 * Decides whether a source visibility change should run the downstream nodes. It reads the source,
 * the scene, the visible flag and three filters from the node data, and logs them. It then checks
 * the source name filter, the scene name filter and the Show/Hide rule in that order, and stops at
 * the first one that blocks. Every outcome, Stop included, goes through announce, so the node is
 * announced even when it blocks.
 */
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

class ObsSourceVisibilityTriggerNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto& n = ctx.node;
    // Missing names become "Unknown". A filter naming "Unknown" would therefore also pass events
    // whose source name is absent.
    const auto source = text_or(n, "sourceName", "Unknown");
    const auto source_uuid = text_or(n, "sourceUuid");
    const auto scene = text_or(n, "sceneName", "Unknown");
    const auto scene_uuid = text_or(n, "sceneUuid");
    const bool visible = flag_or(n, "visible");
    const auto target_source = text_or(n, "targetSourceName");
    const auto target_scene = text_or(n, "targetSceneName");
    const auto trigger_on = text_or(n, "triggerOn", "Any");
    log::out(
        "[ObsSourceVisibilityTriggerNode] Source visibility trigger executed: {} (source: {}, scene: {}, visible: "
        "{})",
        log::escape(n.label()), log::escape(source), log::escape(scene), bool_text(visible));
    // The UUIDs are only logged; no filter compares them.
    if (!source_uuid.empty()) log::out("  Source UUID: {}", log::escape(source_uuid));
    if (!scene_uuid.empty()) log::out("  Scene UUID: {}", log::escape(scene_uuid));

    // An empty targetSourceName lets every source through. Otherwise the match is exact and
    // case-sensitive: a target of "Cam" blocks "cam".
    if (!name_filter_passes("Source", source, target_source, "No source filter - checking other conditions",
                            "continuing"))
      co_return announce(ctx, NodeExecutionResult::Stop());
    if (!name_filter_passes("Scene", scene, target_scene, "No scene filter - checking visibility trigger conditions",
                            "continuing"))
      co_return announce(ctx, NodeExecutionResult::Stop());

    // triggerOn is compared case-sensitively. "show", "Any" or any unknown value falls to the last
    // branch, which fires for both shown and hidden sources.
    if (trigger_on == "Show") {
      if (!visible) {
        log::out("  Trigger on 'Show' but source is hidden - not triggering");
        co_return announce(ctx, NodeExecutionResult::Stop());
      }
      log::out("  Trigger on 'Show' and source is visible - triggering");
    } else if (trigger_on == "Hide") {
      if (visible) {
        log::out("  Trigger on 'Hide' but source is visible - not triggering");
        co_return announce(ctx, NodeExecutionResult::Stop());
      }
      log::out("  Trigger on 'Hide' and source is hidden - triggering");
    } else {
      log::out("  Trigger on 'Any' visibility change - triggering");
    }
    co_return announce(ctx, NodeExecutionResult::Continue());
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_obs_source_visibility_trigger() {
  return std::make_shared<ObsSourceVisibilityTriggerNode>();
}

}  // namespace kelvane::graph::kinds

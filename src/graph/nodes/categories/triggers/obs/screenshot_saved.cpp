/*
 * Fires every time it runs. It logs the node label, the saved file path and the connection flag
 * from the node data, then announces the node and continues. No field of the data can stop it.
 */
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

class ObsScreenshotSavedTriggerNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto& n = ctx.node;
    log::out("[ObsScreenshotSavedTriggerNode] Screenshot saved trigger executed: {} (file: {}, connected: {})",
             log::escape(n.label()), log::escape(text_or(n, "filePath")), bool_text(flag_or(n, "isConnected")));
    log::out("  Screenshot saved - triggering");
    // announce turns a failed triggered-announcement into the node's error; otherwise the Continue
    // result passes through.
    co_return announce(ctx, NodeExecutionResult::Continue());
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_obs_screenshot_saved_trigger() {
  return std::make_shared<ObsScreenshotSavedTriggerNode>();
}

}  // namespace kelvane::graph::kinds

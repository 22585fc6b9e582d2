/*
 * Runs the downstream nodes when the stream's status fits the node's triggerType of "online",
 * "offline" or "both". A mismatch stops without announcing. A fit logs the status, with the title,
 * category and viewer count when the stream is online, and then announces the node.
 */
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

class TwitchOnlineTriggerNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto& n = ctx.node;
    const auto trigger_type = text_or(n, "triggerType", "online");
    const auto status = text_or(n, "streamStatus", "offline");
    // Missing values default to a triggerType of "online" and a streamStatus of "offline", so such
    // a node stops. Any other configured type never fits.
    const bool fits = trigger_type == "both" || (trigger_type == "online" && status == "online") ||
                      (trigger_type == "offline" && status == "offline");
    if (!fits) {
      log::out("[TwitchOnlineTriggerNode] Trigger type mismatch: configured={}, status={}", log::escape(trigger_type),
               log::escape(status));
      co_return NodeExecutionResult::Stop();
    }
    log::out("[TwitchOnlineTriggerNode] Stream status trigger executed: {} (type: {}, status: {})",
             log::escape(n.label()), log::escape(trigger_type), log::escape(status));
    // Any status other than "online", for example "starting" under "both", is logged as offline.
    if (status == "online")
      log::out("  Stream went online - Title: {}, Category: {}, Viewers: {}", log::escape(text_or(n, "streamTitle")),
               log::escape(text_or(n, "streamCategory")), count_or(n, "viewerCount"));
    else
      log::out("  Stream went offline");
    co_return announce(ctx, NodeExecutionResult::Continue());
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_twitch_online_trigger() { return std::make_shared<TwitchOnlineTriggerNode>(); }

}  // namespace kelvane::graph::kinds

/*
 * Logs a Twitch subscription trigger firing, with the subscriber name, tier, gift flag and count
 * read from the node's data. The name falls back to "Unknown" and the tier to "1000". It then
 * returns what announce gives for a Continue result, so the graph goes on past the node.
 */
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

class TwitchSubscribeTriggerNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto& n = ctx.node;
    log::out(
        "[TwitchSubscribeTriggerNode] Twitch subscribe trigger executed: {} (subscriber: {}, tier: {}, gift: {}, "
        "count: {})",
        log::escape(n.label()), log::escape(text_or(n, "lastSubscriber", "Unknown")),
        log::escape(text_or(n, "subscriberTier", "1000")), bool_text(flag_or(n, "isGift")),
        count_or(n, "subscriberCount"));
    co_return announce(ctx, NodeExecutionResult::Continue());
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_twitch_subscribe_trigger() {
  return std::make_shared<TwitchSubscribeTriggerNode>();
}

}  // namespace kelvane::graph::kinds

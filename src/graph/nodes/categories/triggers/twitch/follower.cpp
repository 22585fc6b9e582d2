/*
 * The follower trigger always continues. It logs the node label, the last follower (default
 * "Unknown") and the follower count (default 0), then announces the node. If the announcement
 * fails, that failure becomes the node's error.
 */
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

class TwitchFollowerTriggerNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto& n = ctx.node;
    log::out("[TwitchFollowerTriggerNode] Twitch follower trigger executed: {} (follower: {}, count: {})",
             log::escape(n.label()), log::escape(text_or(n, "lastFollower", "Unknown")), count_or(n, "followerCount"));
    co_return announce(ctx, NodeExecutionResult::Continue());
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_twitch_follower_trigger() { return std::make_shared<TwitchFollowerTriggerNode>(); }

}  // namespace kelvane::graph::kinds

/*
 * The raid trigger always continues. It logs the node label, the last raider (default "Unknown"),
 * the raid's viewer count and the total raids (both default 0), then announces the node. If the
 * announcement fails, that failure becomes the node's error.
 */
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

class TwitchRaidTriggerNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto& n = ctx.node;
    log::out("[TwitchRaidTriggerNode] Twitch raid trigger executed: {} (raider: {}, viewers: {}, total raids: {})",
             log::escape(n.label()), log::escape(text_or(n, "lastRaider", "Unknown")), count_or(n, "raidViewers"),
             count_or(n, "totalRaids"));
    co_return announce(ctx, NodeExecutionResult::Continue());
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_twitch_raid_trigger() { return std::make_shared<TwitchRaidTriggerNode>(); }

}  // namespace kelvane::graph::kinds

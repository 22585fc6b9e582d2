/*
 * Logs a gift subscription event and always continues. The gifter shows as "Anonymous" when the
 * anonymous flag is set. The tier code is turned into a readable label, and the counters default
 * to 0. The node is then announced.
 */
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

// Any code other than "2000" or "3000" shows as Tier 1, including the default "1000" and unknown
// codes.
std::string tier_shown(const std::string& tier) {
  if (tier == "2000") return "Tier 2";
  if (tier == "3000") return "Tier 3";
  return "Tier 1";
}

class TwitchGiftSubTriggerNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto& n = ctx.node;
    const bool anonymous = flag_or(n, "isAnonymousGift");
    // An anonymous gift hides lastGifter even when the data holds a name.
    const std::string gifter = anonymous ? "Anonymous" : text_or(n, "lastGifter", "Unknown");
    log::out(
        "[TwitchGiftSubTriggerNode] Twitch gift sub trigger executed: {} (gifter: {}, count: {} × {}, total "
        "received: {}, cumulative from gifter: {}, anonymous: {})",
        log::escape(n.label()), log::escape(gifter), count_or(n, "giftCount"),
        tier_shown(text_or(n, "giftTier", "1000")), count_or(n, "totalGiftsReceived"), count_or(n, "cumulativeGifts"),
        bool_text(anonymous));
    co_return announce(ctx, NodeExecutionResult::Continue());
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_twitch_gift_sub_trigger() { return std::make_shared<TwitchGiftSubTriggerNode>(); }

}  // namespace kelvane::graph::kinds

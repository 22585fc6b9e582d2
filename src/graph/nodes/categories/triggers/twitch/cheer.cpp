/*
 * Fires for a cheer only when its bit count lies in the node's range. It reads bitsAmount, minBits
 * and maxBits and works out whether there is an upper bound. It logs the cheer with the cheerer
 * and the totals. Only in-range cheers are announced; the rest stop quietly.
 */
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

// A maximum of this or more puts no upper bound on a cheer.
constexpr std::uint64_t kUnlimitedBits = 3000;

class TwitchCheerTriggerNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto& n = ctx.node;
    const auto bits = count_or(n, "bitsAmount");
    // minBits defaults to 1, so a cheer with no bitsAmount (read as 0) is out of range.
    const auto min_bits = count_or(n, "minBits", 1);
    const auto max_bits = count_or(n, "maxBits", kUnlimitedBits);
    // A maxBits of 3000 or more, the default included, removes the cap: 5000 bits with a maximum
    // of 3000 is in range.
    const bool capped = max_bits < kUnlimitedBits;
    const bool in_range = bits >= min_bits && (!capped || bits <= max_bits);
    const std::string upper = capped ? std::to_string(max_bits) : "unlimited";
    log::out(
        "[TwitchCheerTriggerNode] Twitch cheer trigger executed: {} (cheerer: {}, bits: {}, range: {}-{}, "
        "in_range: {}, total: {}, anonymous: {})",
        log::escape(n.label()), log::escape(text_or(n, "lastCheerer", "Unknown")), bits, min_bits, upper,
        bool_text(in_range), count_or(n, "totalBits"), bool_text(flag_or(n, "isAnonymous")));
    if (!in_range) {
      log::out("[TwitchCheerTriggerNode] Cheer of {} bits is outside range {}-{}, not triggering", bits, min_bits,
               upper);
      // An out-of-range cheer answers Stop without announcing the node.
      co_return NodeExecutionResult::Stop();
    }
    co_return announce(ctx, NodeExecutionResult::Continue());
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_twitch_cheer_trigger() { return std::make_shared<TwitchCheerTriggerNode>(); }

}  // namespace kelvane::graph::kinds

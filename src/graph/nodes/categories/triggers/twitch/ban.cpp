/*
 * Runs the downstream nodes for a ban or unban event when the event fits the node's triggerType.
 * The isUnban flag decides the action. fits compares that action with the configured type, and a
 * mismatch stops at once without announcing. A fit logs the user, the moderator, the reason and
 * the running totals, then announces the node.
 */
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

// Any triggerType other than "both" or "unban", including misspelt values, behaves like the
// default "ban".
bool fits(const std::string& trigger_type, const std::string& action) {
  if (trigger_type == "both") return true;
  if (trigger_type == "unban") return action == "unban";
  return action == "ban";
}

class TwitchBanTriggerNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto& n = ctx.node;
    const auto trigger_type = text_or(n, "triggerType", "ban");
    // The engine records which of the two the event was; a moderator's reason text cannot turn a ban into an
    // unban.
    const std::string action = flag_or(n, "isUnban") ? "unban" : "ban";
    // A mismatch answers Stop directly, so the node is not announced.
    if (!fits(trigger_type, action)) {
      log::out("[TwitchBanTriggerNode] Trigger type '{}' doesn't match action '{}', skipping execution",
               log::escape(trigger_type), action);
      co_return NodeExecutionResult::Stop();
    }
    // Missing names log as "Unknown" and missing counters as 0. isPermanent is reported only,
    // never checked.
    log::out(
        "[TwitchBanTriggerNode] Twitch {} trigger executed: {} (user: {} [{}], moderator: {} [{}], permanent: {}, "
        "reason: '{}', total bans: {}, total timeouts: {})",
        action, log::escape(n.label()), log::escape(text_or(n, "lastBannedUser", "Unknown")),
        log::escape(text_or(n, "lastBannedUserLogin", "Unknown")), log::escape(text_or(n, "moderatorName", "Unknown")),
        log::escape(text_or(n, "moderatorLogin", "Unknown")), bool_text(flag_or(n, "isPermanent")),
        log::escape(text_or(n, "reason", "No reason")), count_or(n, "totalBans"), count_or(n, "totalTimeouts"));
    co_return announce(ctx, NodeExecutionResult::Continue());
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_twitch_ban_trigger() { return std::make_shared<TwitchBanTriggerNode>(); }

}  // namespace kelvane::graph::kinds

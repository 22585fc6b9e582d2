/*
 * The chat trigger's execute only logs the last user, the message and the match count from the
 * node data, then announces the node. Whether a message concerns the node is decided by
 * matches_message in the chat matching code, so execute itself never stops the flow.
 */
#include "graph/nodes/categories/triggers/twitch/chat.h"

#include "common/log.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"
#include "graph/nodes/categories/node_kinds.h"

namespace kelvane::graph::kinds {

rt::Task<Result<NodeExecutionResult>> TwitchChatTriggerNode::execute(const NodeExecutionContext& ctx) {
  const auto& n = ctx.node;
  log::out("[TwitchChatTriggerNode] Twitch chat trigger executed: {} (user: {}, message: '{}', matches: {})",
           log::escape(n.label()), log::escape(text_or(n, "lastUser", "Unknown")),
           log::escape(text_or(n, "lastMessage")), count_or(n, "matchCount"));
  // If the announcement fails, that failure becomes the node's error.
  co_return announce(ctx, NodeExecutionResult::Continue());
}

std::shared_ptr<NodeExecutor> make_twitch_chat_trigger() { return std::make_shared<TwitchChatTriggerNode>(); }

}  // namespace kelvane::graph::kinds

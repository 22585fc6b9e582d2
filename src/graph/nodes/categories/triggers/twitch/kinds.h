#pragma once
// The Twitch trigger kinds, each in its own file; the registry gets them through these makers.
#include <memory>

#include "graph/nodes/node_registry.h"

namespace kelvane::graph {

std::shared_ptr<NodeExecutor> make_twitch_follower_trigger();
std::shared_ptr<NodeExecutor> make_twitch_subscribe_trigger();
std::shared_ptr<NodeExecutor> make_twitch_gift_sub_trigger();
std::shared_ptr<NodeExecutor> make_twitch_cheer_trigger();
std::shared_ptr<NodeExecutor> make_twitch_raid_trigger();
std::shared_ptr<NodeExecutor> make_twitch_chat_trigger();
std::shared_ptr<NodeExecutor> make_twitch_ban_trigger();
std::shared_ptr<NodeExecutor> make_twitch_online_trigger();

void register_twitch_trigger_nodes(NodeRegistry& registry);

}  // namespace kelvane::graph

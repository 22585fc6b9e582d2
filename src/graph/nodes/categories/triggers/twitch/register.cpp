/*
 * Binds each Twitch trigger kind name to a newly made executor in the given registry. Each maker
 * is called once, per registration call.
 */
#include "graph/nodes/categories/triggers/twitch/kinds.h"

namespace kelvane::graph {

// The string keys are the kind names. "twitch-online-trigger" is served by the stream status
// executor, which handles both going online and going offline.
void register_twitch_trigger_nodes(NodeRegistry& registry) {
  registry.register_kind("twitch-follower-trigger", make_twitch_follower_trigger());
  registry.register_kind("twitch-subscribe-trigger", make_twitch_subscribe_trigger());
  registry.register_kind("twitch-gift-sub-trigger", make_twitch_gift_sub_trigger());
  registry.register_kind("twitch-cheer-trigger", make_twitch_cheer_trigger());
  registry.register_kind("twitch-raid-trigger", make_twitch_raid_trigger());
  registry.register_kind("twitch-chat-trigger", make_twitch_chat_trigger());
  registry.register_kind("twitch-ban-trigger", make_twitch_ban_trigger());
  registry.register_kind("twitch-online-trigger", make_twitch_online_trigger());
}

}  // namespace kelvane::graph

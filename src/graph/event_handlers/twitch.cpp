// The eight Twitch variants: each writes the event and its running counters into the matched nodes,
// tells the page, and awaits the node. The chat and stream-status handlers filter while collecting.
#include <fmt/format.h>

#include "common/log.h"
#include "common/text.h"
#include "graph/event_handlers/handlers.h"
#include "graph/event_handlers/node_writes.h"
#include "graph/event_handlers/patterns.h"
#include "graph/nodes/categories/triggers/twitch/chat.h"

namespace kelvane::graph {
namespace {

using namespace trigger_writes;
using log::escape;


// Shared base of every Twitch spec: it fills found_line, failed_emit_line and none_line from
// `what`, and each caller adds handling_line, event, write_data, updated_line and payload_keys.
// The ban, chat and stream-status builders then overwrite some of these defaults. `what` is
// captured by value because the lambdas outlive this call.
CommonTrigger twitch_trigger(std::string kind, std::string what) {
  CommonTrigger t;
  t.kind = std::move(kind);
  t.found_line = [what](const std::string& instance_id, const GraphNode& n) {
    return fmt::format("[GraphProcessor] Found matching Twitch {} node: {} in instance: {}", what, n.id, instance_id);
  };
  t.failed_emit_line = [what](const std::string& error) {
    return fmt::format("[GraphProcessor] Failed to emit {} trigger event: {}", what, error);
  };
  t.none_line = fmt::format("[GraphProcessor] No active Twitch {} nodes found to trigger", what);
  return t;
}

// Every Twitch write_data below ends with this, so any matched node shows as connected after an
// event.
void connected(GraphNode& n) { n.set_data_value("isConnected", true); }

// Follower spec: the node gets the last follower's name and a followerCount raised by one per
// event. The page payload adds only userName.
CommonTrigger follower_trigger(GraphEvent::TwitchFollower e) {
  auto t = twitch_trigger("twitch-follower-trigger", "follower");
  t.event = "graph_twitch_follower_triggered";
  t.handling_line = fmt::format("[GraphProcessor] Handling Twitch follower event for: {}", escape(e.user_name));
  t.write_data = [e](GraphNode& n) {
    n.set_data_value("lastFollower", e.user_name);
    add_count(n, "followerCount", 1);
    connected(n);
  };
  // Runs inside the same edit as write_data, straight after it, so it sees the node already
  // written.
  t.updated_line = [e](const GraphNode& n) {
    return fmt::format("[GraphProcessor] Updated node {} with follower: {} (count: {})", n.id, escape(e.user_name),
                       count_after(n, "followerCount", 1));
  };
  t.payload_keys = {{"userName", e.user_name}};
  return t;
}

// Subscribe spec: tier and gift flag replace the previous values, and subscriberCount rises by one
// whether or not the sub was a gift.
CommonTrigger subscribe_trigger(GraphEvent::TwitchSubscribe e) {
  auto t = twitch_trigger("twitch-subscribe-trigger", "subscribe");
  t.event = "graph_twitch_subscribe_triggered";
  t.handling_line = fmt::format("[GraphProcessor] Handling Twitch subscribe event for: {} (tier: {}, gift: {})",
                                escape(e.user_name), escape(e.tier), e.is_gift);
  t.write_data = [e](GraphNode& n) {
    n.set_data_value("lastSubscriber", e.user_name);
    n.set_data_value("subscriberTier", e.tier);
    n.set_data_value("isGift", e.is_gift);
    add_count(n, "subscriberCount", 1);
    connected(n);
  };
  t.updated_line = [e](const GraphNode& n) {
    return fmt::format("[GraphProcessor] Updated node {} with subscriber: {} (tier: {}, count: {})", n.id,
                       escape(e.user_name), escape(e.tier), count_after(n, "subscriberCount", 1));
  };
  t.payload_keys = {{"userName", e.user_name}, {"tier", e.tier}, {"isGift", e.is_gift}};
  return t;
}

// Gift-sub spec: the gifter fields and this event's giftCount replace earlier ones, while
// totalGiftsReceived accumulates gift_count.
CommonTrigger gift_sub_trigger(GraphEvent::TwitchGiftSub e) {
  auto t = twitch_trigger("twitch-gift-sub-trigger", "gift sub");
  t.event = "graph_twitch_gift_sub_triggered";
  t.handling_line =
      fmt::format("[GraphProcessor] Handling Twitch gift sub event: {} gifted {} subs (tier: {}, anonymous: {})",
                  escape(e.gifter_name), e.gift_count, escape(e.tier), e.is_anonymous);
  t.write_data = [e](GraphNode& n) {
    n.set_data_value("lastGifter", e.gifter_name);
    n.set_data_value("lastGifterLogin", e.gifter_login);
    n.set_data_value("giftCount", e.gift_count);
    n.set_data_value("giftTier", e.tier);
    // With no cumulative_total the node stores JSON null, replacing any earlier number rather than
    // keeping it.
    n.set_data_value("cumulativeGifts", e.cumulative_total ? Json(*e.cumulative_total) : Json(nullptr));
    n.set_data_value("isAnonymousGift", e.is_anonymous);
    // Raised by the number of subs in the event, not by one: a gift of 5 adds 5.
    add_count(n, "totalGiftsReceived", e.gift_count);
    connected(n);
  };
  t.updated_line = [e](const GraphNode& n) {
    return fmt::format("[GraphProcessor] Updated gift sub node {} with gifter: {} (count: {}, total received: {})",
                       n.id, escape(e.gifter_name), e.gift_count, count_after(n, "totalGiftsReceived", e.gift_count));
  };
  // The payload mirrors the node fields, with cumulativeTotal sent as null when absent.
  t.payload_keys = {{"gifterName", e.gifter_name},
                    {"gifterLogin", e.gifter_login},
                    {"giftCount", e.gift_count},
                    {"tier", e.tier},
                    {"cumulativeTotal", e.cumulative_total ? OJson(*e.cumulative_total) : OJson(nullptr)},
                    {"isAnonymous", e.is_anonymous}};
  return t;
}

// Cheer spec: the last cheer's amount and message replace earlier ones, and totalBits accumulates
// bits, so cheers of 100 and 50 leave bitsAmount 50 and add 150.
CommonTrigger cheer_trigger(GraphEvent::TwitchCheer e) {
  auto t = twitch_trigger("twitch-cheer-trigger", "cheer");
  t.event = "graph_twitch_cheer_triggered";
  t.handling_line = fmt::format("[GraphProcessor] Handling Twitch cheer event: {} bits from {} (anonymous: {})",
                                e.bits, escape(e.user_name), e.is_anonymous);
  t.write_data = [e](GraphNode& n) {
    n.set_data_value("lastCheerer", e.user_name);
    n.set_data_value("bitsAmount", e.bits);
    n.set_data_value("cheerMessage", e.message);
    n.set_data_value("isAnonymous", e.is_anonymous);
    add_count(n, "totalBits", e.bits);
    connected(n);
  };
  t.updated_line = [e](const GraphNode& n) {
    return fmt::format("[GraphProcessor] Updated node {} with cheer: {} bits from {} (total: {})", n.id, e.bits,
                       escape(e.user_name), count_after(n, "totalBits", e.bits));
  };
  t.payload_keys = {
      {"userName", e.user_name}, {"bits", e.bits}, {"message", e.message}, {"isAnonymous", e.is_anonymous}};
  return t;
}

// Raid spec: raidViewers holds only the latest raid's size, while totalRaids counts raids by one
// each regardless of viewers.
CommonTrigger raid_trigger(GraphEvent::TwitchRaid e) {
  auto t = twitch_trigger("twitch-raid-trigger", "raid");
  t.event = "graph_twitch_raid_triggered";
  t.handling_line = fmt::format("[GraphProcessor] Handling Twitch raid event: {} raided with {} viewers",
                                escape(e.raider_name), e.viewers);
  t.write_data = [e](GraphNode& n) {
    n.set_data_value("lastRaider", e.raider_name);
    n.set_data_value("raidViewers", e.viewers);
    add_count(n, "totalRaids", 1);
    connected(n);
  };
  t.updated_line = [e](const GraphNode& n) {
    return fmt::format("[GraphProcessor] Updated node {} with raid: {} ({} viewers, total raids: {})", n.id,
                       escape(e.raider_name), e.viewers, count_after(n, "totalRaids", 1));
  };
  t.payload_keys = {{"raiderName", e.raider_name}, {"viewers", e.viewers}};
  return t;
}

// Chat spec: unlike the other Twitch variants, it filters each chat-trigger node against its own
// match settings before anything is written. A node whose settings reject the message is neither
// updated, announced nor executed.
CommonTrigger chat_trigger(GraphEvent::TwitchChat e) {
  auto t = twitch_trigger("twitch-chat-trigger", "chat");
  t.event = "graph_twitch_chat_triggered";
  t.handling_line =
      fmt::format("[GraphProcessor] Handling Twitch chat event: {}: {}", escape(e.user_name), escape(e.message));
  // Called under the list lock once per node of the chat kind. It rebuilds the message view from
  // the captured event on each call.
  t.filter = [e](const GraphNode& n) {
    kinds::ChatMessageView m;
    m.message = e.message;
    m.user_name = e.user_name;
    m.user_login = e.user_login;
    m.user_id = e.user_id;
    m.is_broadcaster = e.is_broadcaster;
    m.is_moderator = e.is_moderator;
    m.is_subscriber = e.is_subscriber;
    m.is_vip = e.is_vip;
    m.is_artist = e.is_artist;
    m.is_command = e.is_command;
    m.is_reply = e.is_reply;
    m.bits = e.bits;
    // Settings come from the node being tested, so two chat nodes in one instance can accept
    // different messages.
    return kinds::TwitchChatTriggerNode::matches_message(m, kinds::ChatMatchSettings::from_node(n));
  };
  t.write_data = [e](GraphNode& n) {
    n.set_data_value("lastMessage", e.message);
    n.set_data_value("lastUser", e.user_name);
    add_count(n, "matchCount", 1);
    connected(n);
  };
  t.updated_line = [e](const GraphNode& n) {
    return fmt::format("[GraphProcessor] Updated chat node {} with message from {}: '{}' (matches: {})", n.id,
                       escape(e.user_name), escape(e.message), count_after(n, "matchCount", 1));
  };
  // messageId goes only to the page payload; the node keeps just the message, the user and the
  // match count.
  t.payload_keys = {{"messageId", e.message_id},
                    {"userName", e.user_name},
                    {"message", e.message},
                    {"isCommand", e.is_command},
                    {"bits", e.bits}};
  // Replaces the base none_line so the log shows which message found no matching node.
  t.none_line = fmt::format("[GraphProcessor] No matching Twitch chat nodes found for message: {}", escape(e.message));
  return t;
}

// Ban spec, covering bans, timeouts and unbans in one kind.
CommonTrigger ban_trigger(GraphEvent::TwitchBan e) {
  auto t = twitch_trigger("twitch-ban-trigger", "ban");
  t.event = "graph_twitch_ban_triggered";
  // Unban wins over permanence: is_unban true gives "unbanned" even with is_permanent set, and
  // false with false gives "timed out".
  const char* done = e.is_unban ? "unbanned" : e.is_permanent ? "banned" : "timed out";
  t.handling_line = fmt::format("[GraphProcessor] Handling Twitch ban event: {} {} by {} (permanent: {}, reason: {})",
                                done, escape(e.user_name), escape(e.moderator_name), e.is_permanent,
                                text::debug_opt_str(e.reason));
  // Overrides the base found_line with wording that leaves out "matching".
  t.found_line = [](const std::string& instance_id, const GraphNode& n) {
    return fmt::format("[GraphProcessor] Found Twitch ban node: {} in instance: {}", n.id, instance_id);
  };
  t.write_data = [e](GraphNode& n) {
    n.set_data_value("lastBannedUser", e.user_name);
    n.set_data_value("lastBannedUserId", e.user_id);
    n.set_data_value("lastBannedUserLogin", e.user_login);
    n.set_data_value("moderatorName", e.moderator_name);
    n.set_data_value("moderatorId", e.moderator_id);
    n.set_data_value("moderatorLogin", e.moderator_login);
    // reason and endsAt are written only when present, so an event without them leaves the node's
    // earlier values in place.
    if (e.reason) n.set_data_value("reason", *e.reason);
    n.set_data_value("isPermanent", e.is_permanent);
    n.set_data_value("bannedAt", e.banned_at);
    if (e.ends_at) n.set_data_value("endsAt", *e.ends_at);
    n.set_data_value("isUnban", e.is_unban);
    // An unban is neither a ban nor a timeout.
    if (!e.is_unban) add_count(n, e.is_permanent ? "totalBans" : "totalTimeouts", 1);
    connected(n);
  };
  // Reads the node's counters after write_data in the same edit, showing 0 for a counter that was
  // never set.
  t.updated_line = [e](const GraphNode& n) {
    const char* action = e.is_unban ? "unban" : e.is_permanent ? "ban" : "timeout";
    return fmt::format("[GraphProcessor] Updated ban node {} with {} action by {}: {} (total bans: {}, total "
                       "timeouts: {})",
                       n.id, action, escape(e.moderator_name), escape(e.user_name), n.get_u64("totalBans").value_or(0),
                       n.get_u64("totalTimeouts").value_or(0));
  };
  // Unlike the node, the payload always carries reason and endsAt, passed through opt_json when
  // absent.
  t.payload_keys = {{"userName", e.user_name},
                    {"userId", e.user_id},
                    {"userLogin", e.user_login},
                    {"moderatorName", e.moderator_name},
                    {"moderatorId", e.moderator_id},
                    {"moderatorLogin", e.moderator_login},
                    {"reason", opt_json(e.reason)},
                    {"isPermanent", e.is_permanent},
                    {"bannedAt", e.banned_at},
                    {"endsAt", opt_json(e.ends_at)}};
  t.none_line = "[GraphProcessor] No Twitch ban trigger nodes found";
  return t;
}

// A node with no string triggerType is treated as an "online" trigger.
std::string online_trigger_type(const GraphNode& n) { return n.get_string("triggerType").value_or("online"); }

// Log form of an optional integer: 42 prints as Some(42), and no value prints as None.
std::string debug_opt_i64(const std::optional<std::int64_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

// Stream-status spec; its node kind is "twitch-online-trigger", while the event name says
// stream_status.
CommonTrigger stream_status_trigger(GraphEvent::TwitchStreamStatus e) {
  auto t = twitch_trigger("twitch-online-trigger", "stream status");
  t.event = "graph_twitch_stream_status_triggered";
  t.handling_line = fmt::format("[GraphProcessor] Handling Twitch stream status event: {} - {}",
                                escape(e.broadcaster_user_name), escape(e.event_type));
  // Captures only the event type. For example, a node set to "online" passes for "live" and fails
  // for "offline".
  t.filter = [type = e.event_type](const GraphNode& n) {
    const auto wanted = online_trigger_type(n);
    if (wanted == "both") return true;
    if (wanted == "online") return type == "live";
    if (wanted == "offline") return type == "offline";
    // Any triggerType other than both, online or offline matches no event.
    return false;
  };
  t.found_line = [](const std::string& instance_id, const GraphNode& n) {
    return fmt::format("[GraphProcessor] Found matching Twitch stream status node: {} in instance: {} (trigger: {})",
                       n.id, instance_id, escape(online_trigger_type(n)));
  };
  t.write_data = [e](GraphNode& n) {
    // Only an exact "live" counts as online; every other event_type, including one a "both" node
    // let through, takes the offline branch.
    const bool live = e.event_type == "live";
    n.set_data_value("streamStatus", live ? "online" : "offline");
    if (live) {
      // Live fields absent from the event leave the node's previous title, category or viewer
      // count unchanged.
      if (e.title) n.set_data_value("streamTitle", *e.title);
      if (e.category_name) n.set_data_value("streamCategory", *e.category_name);
      if (e.viewer_count) n.set_data_value("viewerCount", *e.viewer_count);
    } else {
      // Going offline clears the title and category to empty strings and sets viewerCount to 0.
      n.set_data_value("streamTitle", "");
      n.set_data_value("streamCategory", "");
      n.set_data_value("viewerCount", 0);
    }
    // Stamped with the time of writing, not a time carried by the event.
    n.set_data_value("lastStatusChange", text::rfc3339_now());
    connected(n);
  };
  t.updated_line = [e](const GraphNode& n) {
    return fmt::format(
        "[GraphProcessor] Updated stream status node {} with status: {} (title: {}, category: {}, viewers: {})", n.id,
        escape(e.event_type), text::debug_opt_str(e.title), text::debug_opt_str(e.category_name),
        debug_opt_i64(e.viewer_count));
  };
  t.payload_keys = {{"status", e.event_type},
                    {"broadcasterName", e.broadcaster_user_name},
                    {"title", opt_json(e.title)},
                    {"category", opt_json(e.category_name)},
                    {"viewerCount", e.viewer_count ? OJson(*e.viewer_count) : OJson(nullptr)}};
  t.none_line = fmt::format("[GraphProcessor] No matching Twitch stream status trigger nodes found for status: {}",
                            escape(e.event_type));
  return t;
}

}  // namespace

// Each overload moves the event into its spec builder, whose lambdas hold their own copies of it,
// and returns run_common_trigger's task for the event loop to await.
rt::Task<void> handle(GraphProcessor p, GraphEvent::TwitchFollower e) {
  return run_common_trigger(std::move(p), follower_trigger(std::move(e)));
}
rt::Task<void> handle(GraphProcessor p, GraphEvent::TwitchSubscribe e) {
  return run_common_trigger(std::move(p), subscribe_trigger(std::move(e)));
}
rt::Task<void> handle(GraphProcessor p, GraphEvent::TwitchGiftSub e) {
  return run_common_trigger(std::move(p), gift_sub_trigger(std::move(e)));
}
rt::Task<void> handle(GraphProcessor p, GraphEvent::TwitchCheer e) {
  return run_common_trigger(std::move(p), cheer_trigger(std::move(e)));
}
rt::Task<void> handle(GraphProcessor p, GraphEvent::TwitchRaid e) {
  return run_common_trigger(std::move(p), raid_trigger(std::move(e)));
}
rt::Task<void> handle(GraphProcessor p, GraphEvent::TwitchChat e) {
  return run_common_trigger(std::move(p), chat_trigger(std::move(e)));
}
rt::Task<void> handle(GraphProcessor p, GraphEvent::TwitchBan e) {
  return run_common_trigger(std::move(p), ban_trigger(std::move(e)));
}
rt::Task<void> handle(GraphProcessor p, GraphEvent::TwitchStreamStatus e) {
  return run_common_trigger(std::move(p), stream_status_trigger(std::move(e)));
}

}  // namespace kelvane::graph

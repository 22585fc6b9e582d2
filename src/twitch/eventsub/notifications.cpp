/*
 * Turns a read TwitchEvent into log lines and app events. handle_notification visits the variant
 * and calls the relay overload for the alternative it holds. Each relay logs first and then, only
 * when an app is given, builds a JSON payload and emits it twice: under the event's own name and
 * under a graph trigger name. A failed emit is logged and does not stop the second emit or reach
 * the caller. Chat is the one case where the two payloads differ.
 */
#include "twitch/eventsub/notifications.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "common/clock.h"
#include "common/log.h"

namespace kelvane::twitch {
namespace {

using log::escape;

// Payloads are plain JSON objects: keys come out in ascending order.
void emit_with_lines(Emitter& app, std::string_view event, const Json& payload, std::string_view failure_line,
          std::string_view success_line = {}) {
  // A failure is always logged with its error. A success is logged only when a success line is
  // given, so calls without one stay quiet.
  if (auto r = emit(app, event, payload); !r)
    log::out("[TwitchEventSub] {}: {}", failure_line, r.error());
  else if (!success_line.empty())
    log::out("[TwitchEventSub] {}", success_line);
}

// An absent text becomes an explicit null, so the key is still present in the payload.
Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

void relay(const TwitchFollowEvent& e, Emitter* app) {
  log::out("[TwitchEventSub] New follower: {}", escape(e.user_name));
  // The log line comes before this check, so a null app still leaves a trace of the event.
  if (!app) return;
  emit_with_lines(*app, "twitch_follower", {{"userName", e.user_name}}, "Failed to emit follower event",
       fmt::format("Emitted follower event for: {}", escape(e.user_name)));
  emit_with_lines(*app, "trigger_twitch_follower_graph", {{"userName", e.user_name}}, "Failed to emit graph trigger event",
       fmt::format("Emitted graph trigger event for: {}", escape(e.user_name)));
}

void relay(const TwitchSubscribeEvent& e, Emitter* app) {
  log::out("[TwitchEventSub] New subscriber: {} (tier: {})", escape(e.user_name), escape(e.tier));
  if (!app) return;
  // The payload is built anew for each of the two emits.
  auto payload = [&] { return Json{{"userName", e.user_name}, {"tier", e.tier}, {"isGift", e.is_gift}}; };
  emit_with_lines(*app, "twitch_subscribe", payload(), "Failed to emit subscribe event",
       fmt::format("Emitted subscribe event for: {}", escape(e.user_name)));
  emit_with_lines(*app, "trigger_twitch_subscribe_graph", payload(), "Failed to emit graph subscribe trigger");
}

// "2000" gives Tier 2 and "3000" gives Tier 3; any other value, "1000" or unknown text alike,
// gives Tier 1. It is used only in the log line.
std::string_view tier_label(std::string_view tier) {
  if (tier == "2000") return "Tier 2";
  if (tier == "3000") return "Tier 3";
  return "Tier 1";
}

// An anonymous gift carries no gifter: the graph command needs text, so it gets the cheer's stand-in
// name and empty id and login.
void relay(const TwitchGiftSubEvent& e, Emitter* app) {
  std::string name = e.user_name.value_or("Anonymous");
  log::out("[TwitchEventSub] Gift subscription: {} gifted {} {} subs (anonymous: {})", escape(name), e.total,
           tier_label(e.tier), e.is_anonymous);
  if (!app) return;
  Json payload{{"gifterId", e.user_id.value_or("")},
               {"gifterLogin", e.user_login.value_or("")},
               {"gifterName", name},
               {"giftCount", e.total},
               {"tier", e.tier},
               {"cumulativeTotal", e.cumulative_total ? Json(*e.cumulative_total) : Json(nullptr)},
               {"isAnonymous", e.is_anonymous}};
  emit_with_lines(*app, "twitch_gift_sub", payload, "Failed to emit gift sub event");
  emit_with_lines(*app, "trigger_twitch_gift_sub_graph", payload, "Failed to emit graph gift sub trigger");
}

void relay(const TwitchCheerEvent& e, Emitter* app) {
  std::string name = e.user_name.value_or("Anonymous");
  log::out("[TwitchEventSub] New cheer: {} bits from {} (anonymous: {})", e.bits, escape(name), e.is_anonymous);
  if (!app) return;
  auto payload = [&] {
    return Json{{"userName", name}, {"bits", e.bits}, {"message", e.message}, {"isAnonymous", e.is_anonymous}};
  };
  emit_with_lines(*app, "twitch_cheer", payload(), "Failed to emit cheer event",
       fmt::format("Emitted cheer event for: {} ({} bits)", escape(name), e.bits));
  emit_with_lines(*app, "trigger_twitch_cheer_graph", payload(), "Failed to emit graph cheer trigger");
}

void relay(const TwitchRaidEvent& e, Emitter* app) {
  log::out("[TwitchEventSub] New raid: {} raided with {} viewers", escape(e.from_broadcaster_user_name), e.viewers);
  if (!app) return;
  auto payload = [&] { return Json{{"raiderName", e.from_broadcaster_user_name}, {"viewers", e.viewers}}; };
  emit_with_lines(*app, "twitch_raid", payload(), "Failed to emit raid event",
       fmt::format("Emitted raid event for: {} ({} viewers)", escape(e.from_broadcaster_user_name), e.viewers));
  emit_with_lines(*app, "trigger_twitch_raid_graph", payload(), "Failed to emit graph raid trigger");
}

struct ChatFlags {
  bool broadcaster = false, moderator = false, subscriber = false, vip = false, artist = false, command = false;
  std::uint32_t bits = 0;
};

ChatFlags chat_flags(const TwitchChatMessageEvent& e) {
  auto has = [&](std::string_view set) {
    return std::any_of(e.badges.begin(), e.badges.end(), [&](const TwitchChatBadge& b) { return b.set_id == set; });
  };
  ChatFlags f;
  f.broadcaster = has("broadcaster");
  // The broadcaster counts as a moderator even without a moderator badge.
  f.moderator = has("moderator") || f.broadcaster;
  f.subscriber = has("subscriber");
  f.vip = has("vip");
  f.artist = has("artist");
  // A command is text whose first character is '!'. "!uptime" is one, while " !uptime" and empty
  // text are not.
  f.command = !e.message.text.empty() && e.message.text.front() == '!';
  // A message without a cheer reports 0 bits.
  f.bits = e.cheer ? e.cheer->bits : 0;
  return f;
}

void relay(const TwitchChatMessageEvent& e, Emitter* app) {
  log::out("[TwitchEventSub] New chat message from {}: {}", escape(e.chatter_user_name), escape(e.message.text));
  if (!app) return;
  ChatFlags f = chat_flags(e);
  Json common{{"messageId", e.message_id},
              {"userName", e.chatter_user_name},
              {"userLogin", e.chatter_user_login},
              {"userId", e.chatter_user_id},
              {"message", e.message.text},
              {"messageType", e.message_type},
              {"isBroadcaster", f.broadcaster},
              {"isModerator", f.moderator},
              {"isSubscriber", f.subscriber},
              {"isVip", f.vip},
              {"isArtist", f.artist},
              {"isCommand", f.command},
              {"bits", f.bits}};
  // `page` must be copied from `common` before `common` is moved into the graph payload further
  // down. The page gets colour, badges, reply and fragments, which the graph payload never
  // carries.
  Json page = common;
  page["color"] = text_or_null(e.color);
  page["badges"] = to_page_json(e.badges);
  page["reply"] = e.reply ? to_page_json(*e.reply) : Json(nullptr);
  page["fragments"] = to_page_json(e.message.fragments);
  emit_with_lines(*app, "twitch_chat_message", page, "Failed to emit chat message event");
  // The graph payload gets only the common fields plus whether the message is a reply.
  Json relay = std::move(common);
  relay["isReply"] = e.reply.has_value();
  emit_with_lines(*app, "trigger_twitch_chat_graph", relay, "Failed to emit graph chat trigger");
}

// Who was banned or unbanned, and by whom.
template <class Moderation>
Json moderation_payload(const Moderation& e) {
  // Works for any event with these six user and moderator fields, as the ban and unban records
  // both have them.
  return Json{{"userName", e.user_name},
              {"userId", e.user_id},
              {"userLogin", e.user_login},
              {"moderatorName", e.moderator_user_name},
              {"moderatorId", e.moderator_user_id},
              {"moderatorLogin", e.moderator_user_login}};
}

void relay(const TwitchBanEvent& e, Emitter* app) {
  // is_permanent selects "banned" or "timed out". "No reason" appears only in the log; the payload
  // gets null.
  log::out("[TwitchEventSub] User {} was {} by {}: {}", escape(e.user_name), e.is_permanent ? "banned" : "timed out",
           escape(e.moderator_user_name), escape(e.reason.value_or("No reason")));
  if (!app) return;
  Json payload = moderation_payload(e);
  payload["reason"] = text_or_null(e.reason);
  payload["isPermanent"] = e.is_permanent;
  payload["bannedAt"] = e.banned_at;
  payload["endsAt"] = text_or_null(e.ends_at);
  emit_with_lines(*app, "twitch_ban", payload, "Failed to emit ban event");
  emit_with_lines(*app, "trigger_twitch_ban_graph", payload, "Failed to emit graph ban trigger");
}

void relay(const TwitchUnbanEvent& e, Emitter* app) {
  log::out("[TwitchEventSub] User {} was unbanned by {}", escape(e.user_name), escape(e.moderator_user_name));
  if (!app) return;
  // The time is taken from the local clock when the event is handled, not from the event. It is
  // sent as decimal seconds since the epoch, in a string.
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock::system_now().time_since_epoch()).count();
  Json payload = moderation_payload(e);
  payload["unbannedAt"] = std::to_string(seconds);
  emit_with_lines(*app, "twitch_unban", payload, "Failed to emit unban event");
  emit_with_lines(*app, "trigger_twitch_unban_graph", payload, "Failed to emit graph unban trigger");
}

void relay(const TwitchStreamOnlineEvent& e, Emitter* app) {
  log::out("[TwitchEventSub] Stream went online: {} ({})", escape(e.broadcaster_user_name), escape(e.started_at));
  if (!app) return;
  // Online and offline share one graph trigger, so "type" is what tells them apart.
  Json payload{{"type", "live"},
               {"broadcaster_user_name", e.broadcaster_user_name},
               {"broadcaster_user_id", e.broadcaster_user_id},
               {"broadcaster_user_login", e.broadcaster_user_login},
               {"started_at", e.started_at}};
  emit_with_lines(*app, "twitch_stream_online", payload, "Failed to emit stream online event");
  emit_with_lines(*app, "trigger_twitch_stream_status_graph", payload, "Failed to emit graph stream status trigger");
}

void relay(const TwitchStreamOfflineEvent& e, Emitter* app) {
  log::out("[TwitchEventSub] Stream went offline: {}", escape(e.broadcaster_user_name));
  if (!app) return;
  Json payload{{"type", "offline"},
               {"broadcaster_user_name", e.broadcaster_user_name},
               {"broadcaster_user_id", e.broadcaster_user_id},
               {"broadcaster_user_login", e.broadcaster_user_login}};
  emit_with_lines(*app, "twitch_stream_offline", payload, "Failed to emit stream offline event");
  emit_with_lines(*app, "trigger_twitch_stream_status_graph", payload, "Failed to emit graph stream status trigger");
}

}  // namespace

void handle_notification(const TwitchEvent& event, Emitter* app) {
  // The overload is chosen by the held alternative, so each type added to TwitchEvent needs a
  // relay overload here or this fails to compile.
  std::visit([app](const auto& e) { relay(e, app); }, event);
}

}  // namespace kelvane::twitch

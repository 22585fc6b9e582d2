// The relay commands (a live Twitch event the page forwards from the EventSub session) and the test
// commands (a made-up one) that hand Twitch events to the graph engine. They answer once the event is
// queued; whether a trigger node fires is the engine's business.
#include <glib.h>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/emit.h"
#include "common/log.h"
#include "common/text.h"
#include "common/utf8.h"
#include "graph/executor.h"
#include "graph/slots.h"
#include "shell/command_args.h"
#include "twitch/commands/commands.h"

namespace kelvane::twitch {
namespace {

using graph::GraphEvent;
using graph::GraphProcessor;
using log::escape;
using OptText = std::optional<std::string>;

// Counts arrive signed from the page; a negative one means none.
std::uint32_t count(std::int32_t value) { return value < 0 ? 0u : static_cast<std::uint32_t>(value); }

// Copies the processor out of the slot, prints `line` when there is one, and sends.
template <class Send>
CommandResult hand_over(const CommandContext& ctx, const OptText& line, Send send) {
  // The slot is read once per call. If it yields an error, the command fails before anything is
  // printed, so a printed line means the event reached the send step.
  auto processor = graph::copy_processor(*ctx.state<graph::GraphProcessorSlot>());
  if (!processor) return fail(processor.error());
  // The line is printed before the send, so it appears even when the send then fails.
  if (line) log::line(log::Stream::Out, *line);
  // The cast fixes the type the lambda receives as a const reference to the processor.
  if (auto r = send(static_cast<const GraphProcessor&>(**processor)); !r) return fail(r.error());
  return done();
}

// ---- relay ----

rt::Task<CommandResult> trigger_twitch_ban_graph(CommandContext ctx) {
  // The types, the names and the structured binding below must stay in the same order. Adding an
  // argument means adding it in all three places and in the TwitchBan initializer.
  auto a = read_args<std::string, std::string, std::string, std::string, std::string, std::string, OptText, bool,
                     std::string, OptText, std::optional<bool>>(
      ctx, {"userName", "userId", "userLogin", "moderatorName", "moderatorId", "moderatorLogin", "reason",
            "isPermanent", "bannedAt", "endsAt", "isUnban"});
  if (!a) co_return fail(a.error());
  auto& [user, user_id, user_login, moderator, moderator_id, moderator_login, reason, permanent, banned_at, ends_at,
         unban] = *a;
  // A missing isUnban counts as a ban, not an unban.
  GraphEvent::TwitchBan ban{user,      user_id, user_login, moderator, moderator_id, moderator_login, reason,
                            permanent, banned_at, ends_at, unban.value_or(false)};
  auto line = fmt::format("[TwitchGraph] Triggering ban nodes for: {} by {}", escape(user), escape(moderator));
  // The lambda runs before hand_over returns, so ban is still alive when it is moved.
  co_return hand_over(ctx, line, [&](const GraphProcessor& p) { return p.send_twitch_ban_event(std::move(ban)); });
}

rt::Task<CommandResult> trigger_twitch_cheer_graph(CommandContext ctx) {
  // Bits are read signed here and passed through count, so -5 from the page is printed and sent as
  // 0.
  auto a = read_args<std::string, std::int32_t, std::string, bool>(ctx, {"userName", "bits", "message", "isAnonymous"});
  if (!a) co_return fail(a.error());
  auto& [user, bits, message, anonymous] = *a;
  auto line = fmt::format("[TwitchGraph] Triggering cheer nodes for: {} ({} bits, anonymous: {})", escape(user),
                          count(bits), anonymous);
  co_return hand_over(ctx, line, [&](const GraphProcessor& p) {
    return p.send_twitch_cheer_event(user, count(bits), message, anonymous);
  });
}

rt::Task<CommandResult> trigger_twitch_raid_graph(CommandContext ctx) {
  // Viewers are clamped the same way, so a negative count becomes 0.
  auto a = read_args<std::string, std::int32_t>(ctx, {"raiderName", "viewers"});
  if (!a) co_return fail(a.error());
  auto& [raider, viewers] = *a;
  auto line = fmt::format("[TwitchGraph] Triggering raid nodes for: {} ({} viewers)", escape(raider), count(viewers));
  co_return hand_over(ctx, line,
                      [&](const GraphProcessor& p) { return p.send_twitch_raid_event(raider, count(viewers)); });
}

rt::Task<CommandResult> trigger_twitch_stream_status_graph(CommandContext ctx) {
  auto a = read_args<std::string, std::string, std::string, std::string, OptText, OptText, std::optional<std::int64_t>,
                     OptText>(ctx, {"type", "broadcasterUserName", "broadcasterUserId", "broadcasterUserLogin", "title",
                                    "categoryName", "viewerCount", "startedAt"});
  if (!a) co_return fail(a.error());
  // make_from_tuple fills TwitchStreamStatus from the eight values in the order they are read.
  // That order must match the struct's fields.
  auto status = std::make_from_tuple<GraphEvent::TwitchStreamStatus>(std::move(*a));
  auto line = fmt::format("[TwitchGraph] Triggering stream status nodes: {} - {}",
                          escape(status.broadcaster_user_name), escape(status.event_type));
  co_return hand_over(ctx, line,
                      [&](const GraphProcessor& p) { return p.send_twitch_stream_status_event(std::move(status)); });
}

rt::Task<CommandResult> trigger_twitch_subscribe_graph(CommandContext ctx) {
  auto a = read_args<std::string, std::string, bool>(ctx, {"userName", "tier", "isGift"});
  if (!a) co_return fail(a.error());
  auto& [user, tier, gift] = *a;
  auto line = fmt::format("[TwitchGraph] Triggering subscribe nodes for: {} (tier: {}, gift: {})", escape(user),
                          escape(tier), gift);
  co_return hand_over(ctx, line, [&](const GraphProcessor& p) { return p.send_twitch_subscribe_event(user, tier, gift); });
}

rt::Task<CommandResult> trigger_twitch_follower_graph(CommandContext ctx) {
  auto user = ctx.arg<std::string>("userName");
  if (!user) co_return fail(user.error());
  auto line = fmt::format("[TwitchGraph] Triggering follower nodes for: {}", escape(*user));
  // The lambda only reads user, which stays alive for the whole hand_over call.
  co_return hand_over(ctx, line, [&](const GraphProcessor& p) { return p.send_twitch_follower_event(*user); });
}

rt::Task<CommandResult> trigger_twitch_chat_graph(CommandContext ctx) {
  auto a = read_args<std::string, std::string, std::string, std::string, std::string, std::string, bool, bool, bool,
                     bool, bool, bool, std::int32_t, bool>(
      ctx, {"messageId", "userName", "userLogin", "userId", "message", "messageType", "isBroadcaster", "isModerator",
            "isSubscriber", "isVip", "isArtist", "isCommand", "bits", "isReply"});
  if (!a) co_return fail(a.error());
  auto& [id, user, login, user_id, message, type, broadcaster, moderator, subscriber, vip, artist, command, bits,
         reply] = *a;
  // Bits pass through count, so a negative value from the page becomes 0 before the event is
  // built.
  GraphEvent::TwitchChat chat{id,  user,   login,   user_id,     message, type,  broadcaster,
                              moderator, subscriber, vip, artist, command, count(bits), reply};
  auto line = fmt::format("[TwitchGraph] Triggering chat nodes for: {} (message: '{}', command: {}, bits: {})",
                          escape(chat.user_name), escape(chat.message), chat.is_command, chat.bits);
  co_return hand_over(ctx, line, [&](const GraphProcessor& p) { return p.send_twitch_chat_event(std::move(chat)); });
}

rt::Task<CommandResult> trigger_twitch_gift_sub_graph(CommandContext ctx) {
  auto a = read_args<std::string, std::string, std::uint32_t, std::string, std::optional<std::uint32_t>, bool>(
      ctx, {"gifterName", "gifterLogin", "giftCount", "tier", "cumulativeTotal", "isAnonymous"});
  if (!a) co_return fail(a.error());
  // giftCount and cumulativeTotal are read unsigned here, so no clamping is applied. The six
  // values fill TwitchGiftSub in order.
  auto gift = std::make_from_tuple<GraphEvent::TwitchGiftSub>(std::move(*a));
  auto line = fmt::format("[TwitchGraph] Triggering gift sub nodes: {} gifted {} subs", escape(gift.gifter_name),
                          gift.gift_count);
  co_return hand_over(ctx, line, [&](const GraphProcessor& p) {
    // The engine receives the gift's fields one by one, not the struct.
    return p.send_twitch_gift_sub_event(gift.gifter_name, gift.gifter_login, gift.gift_count, gift.tier,
                                        gift.cumulative_total, gift.is_anonymous);
  });
}

// ---- tests ----

GraphEvent::TwitchChat test_chat_message() {
  // A fixed message flagged as a command, with zero bits, not a reply, and a text that starts with
  // "!".
  return {"test-message-123", "TestUser", "testuser", "12345", "!hello This is a test message", "text",
          false, false, false, false, false, true, 0, false};
}

rt::Task<CommandResult> test_twitch_chat_trigger(CommandContext ctx) {
  // The node id is only printed. The event goes to the engine as an ordinary chat event, with no
  // node named.
  auto node = ctx.arg<std::string>("nodeId");
  if (!node) co_return fail(node.error());
  auto chat = test_chat_message();
  // The name and message are constants, so they are printed without escaping.
  auto line = fmt::format("[TwitchGraph] Test triggering chat node {} with message: {}: {}", escape(*node),
                          chat.user_name, chat.message);
  co_return hand_over(ctx, line, [&](const GraphProcessor& p) { return p.send_twitch_chat_event(std::move(chat)); });
}

rt::Task<CommandResult> test_twitch_follower_event(CommandContext ctx) {
  auto user = ctx.arg<std::string>("userName");
  if (!user) co_return fail(user.error());
  // Test commands that pass no line print nothing.
  co_return hand_over(ctx, std::nullopt, [&](const GraphProcessor& p) { return p.send_twitch_follower_event(*user); });
}

rt::Task<CommandResult> test_twitch_cheer_event(CommandContext ctx) {
  // Bits are read unsigned here, so count is not applied, unlike the relay cheer.
  auto a = read_args<std::string, std::uint32_t, std::string, bool>(ctx, {"userName", "bits", "message", "isAnonymous"});
  if (!a) co_return fail(a.error());
  auto& [user, bits, message, anonymous] = *a;
  co_return hand_over(ctx, std::nullopt,
                      [&](const GraphProcessor& p) { return p.send_twitch_cheer_event(user, bits, message, anonymous); });
}

// Maps a tier code to a label that is used only in the printed line. "2000" gives Tier 2, "3000"
// gives Tier 3, and any other value, such as "1000" or "prime", gives Tier 1.
std::string_view tier_label(std::string_view tier) {
  if (tier == "2000") return "Tier 2";
  if (tier == "3000") return "Tier 3";
  return "Tier 1";
}

rt::Task<CommandResult> test_twitch_gift_sub_event(CommandContext ctx) {
  auto a = read_args<std::string, std::string, std::uint32_t, std::string, std::optional<std::uint32_t>, bool>(
      ctx, {"gifterName", "gifterLogin", "giftCount", "tier", "cumulativeTotal", "isAnonymous"});
  if (!a) co_return fail(a.error());
  auto gift = std::make_from_tuple<GraphEvent::TwitchGiftSub>(std::move(*a));
  // The label appears only in the printed line; the engine receives the raw tier.
  auto line = fmt::format("[TwitchGraph] Test gift sub event: {} gifted {} {} subs (anonymous: {})",
                          escape(gift.gifter_name), gift.gift_count, tier_label(gift.tier), gift.is_anonymous);
  co_return hand_over(ctx, line, [&](const GraphProcessor& p) {
    return p.send_twitch_gift_sub_event(gift.gifter_name, gift.gifter_login, gift.gift_count, gift.tier,
                                        gift.cumulative_total, gift.is_anonymous);
  });
}

rt::Task<CommandResult> test_twitch_subscribe_event(CommandContext ctx) {
  auto a = read_args<std::string, std::string, bool>(ctx, {"userName", "tier", "isGift"});
  if (!a) co_return fail(a.error());
  auto& [user, tier, gift] = *a;
  co_return hand_over(ctx, std::nullopt,
                      [&](const GraphProcessor& p) { return p.send_twitch_subscribe_event(user, tier, gift); });
}

rt::Task<CommandResult> test_twitch_ban_event(CommandContext ctx) {
  // Ten values are read, one fewer than the relay ban reads, because isUnban is not taken here.
  auto a = read_args<std::string, std::string, std::string, std::string, std::string, std::string, OptText, bool,
                     std::string, OptText>(ctx, {"userName", "userId", "userLogin", "moderatorName", "moderatorId",
                                                 "moderatorLogin", "reason", "isPermanent", "bannedAt", "endsAt"});
  if (!a) co_return fail(a.error());
  auto ban = std::make_from_tuple<GraphEvent::TwitchBan>(std::move(*a));
  // A ban that is not permanent is worded as a time-out. debug_opt_str prints the optional reason,
  // whether it is present or not.
  auto line = fmt::format("[TwitchGraph] Test ban event: {} {} by {} (permanent: {}, reason: {})",
                          ban.is_permanent ? "banned" : "timed out", escape(ban.user_name), escape(ban.moderator_name),
                          ban.is_permanent, text::debug_opt_str(ban.reason));
  co_return hand_over(ctx, line, [&](const GraphProcessor& p) { return p.send_twitch_ban_event(std::move(ban)); });
}

rt::Task<CommandResult> test_twitch_raid_event(CommandContext ctx) {
  auto a = read_args<std::string, std::uint32_t>(ctx, {"raiderName", "viewers"});
  if (!a) co_return fail(a.error());
  auto& [raider, viewers] = *a;
  co_return hand_over(ctx, std::nullopt,
                      [&](const GraphProcessor& p) { return p.send_twitch_raid_event(raider, viewers); });
}

// Full Unicode lower-casing; broken bytes are replaced first, as GLib needs valid UTF-8.
std::string lower_case(std::string_view text) {
  // lossy replaces invalid bytes so that g_utf8_strdown receives valid UTF-8. g_autofree frees the
  // GLib result when the function returns.
  auto valid = utf8::lossy(text);
  g_autofree gchar* lowered = g_utf8_strdown(valid.c_str(), static_cast<gssize>(valid.size()));
  // If GLib returns null, the cleaned input is used unchanged.
  return lowered ? std::string(lowered) : valid;
}

// Unlike the other test commands, this one never touches the graph processor. It emits
// twitch_stream_online or twitch_stream_offline through the app.
rt::Task<CommandResult> test_twitch_stream_status_event(CommandContext ctx) {
  auto a = read_args<std::string, std::string, OptText, OptText, std::optional<std::int64_t>, OptText>(
      ctx, {"type", "broadcasterUserName", "title", "categoryName", "viewerCount", "startedAt"});
  if (!a) co_return fail(a.error());
  auto& [type, broadcaster, title, category, viewers, started_at] = *a;
  log::out("[TwitchTest] Triggering test stream status event: {} - {}", escape(broadcaster), escape(type));
  // The broadcaster id is fixed, and the login is the lower-cased name, so "TestUser" gives
  // "testuser".
  OJson payload{{"broadcaster_user_name", broadcaster},
                {"broadcaster_user_id", "12345"},
                {"broadcaster_user_login", lower_case(broadcaster)}};
  // Any type other than exactly "online" sends the offline event, including "Online".
  std::string_view event = "twitch_stream_offline";
  if (type == "online") {
    event = "twitch_stream_online";
    payload["type"] = "live";
    // Title, category, viewer count and start time are added only for the online event. rec::write
    // turns each optional value into JSON.
    payload["title"] = rec::write(title);
    payload["category_name"] = rec::write(category);
    payload["viewer_count"] = rec::write(viewers);
    payload["started_at"] = rec::write(started_at);
  } else {
    payload["type"] = "offline";
  }
  // A failed emit fails the command; on success the answer carries nothing.
  if (auto r = emit(ctx.app, event, payload); !r) co_return fail(r.error());
  co_return done();
}

}  // namespace

void register_graph_commands(CommandTable& table) {
  // Eight relay commands come first, then eight test commands, all in one table under their page
  // names.
  table.add("trigger_twitch_ban_graph", trigger_twitch_ban_graph);
  table.add("trigger_twitch_cheer_graph", trigger_twitch_cheer_graph);
  table.add("trigger_twitch_raid_graph", trigger_twitch_raid_graph);
  table.add("trigger_twitch_stream_status_graph", trigger_twitch_stream_status_graph);
  table.add("trigger_twitch_subscribe_graph", trigger_twitch_subscribe_graph);
  table.add("trigger_twitch_follower_graph", trigger_twitch_follower_graph);
  table.add("trigger_twitch_chat_graph", trigger_twitch_chat_graph);
  table.add("trigger_twitch_gift_sub_graph", trigger_twitch_gift_sub_graph);
  table.add("test_twitch_chat_trigger", test_twitch_chat_trigger);
  table.add("test_twitch_follower_event", test_twitch_follower_event);
  table.add("test_twitch_cheer_event", test_twitch_cheer_event);
  table.add("test_twitch_gift_sub_event", test_twitch_gift_sub_event);
  table.add("test_twitch_stream_status_event", test_twitch_stream_status_event);
  table.add("test_twitch_subscribe_event", test_twitch_subscribe_event);
  table.add("test_twitch_ban_event", test_twitch_ban_event);
  table.add("test_twitch_raid_event", test_twitch_raid_event);
}

}  // namespace kelvane::twitch

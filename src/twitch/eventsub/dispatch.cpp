/*
 * Turns one EventSub text message into effects on the manager and on the SessionTurn, which the
 * listening loop in connection.cpp checks after each call. handle_message parses the envelope,
 * drops a message whose id was already seen, and routes by message_type. A welcome records the
 * session and creates subscriptions unless the session was moved. A reconnect stores an address
 * that passes is_same_service, a notification is read by its subscription type and handed on, and
 * a revocation forgets the subscription. Failures come back as errors, which the caller logs while
 * it keeps reading.
 */
#include "twitch/eventsub/dispatch.h"

#include "common/clock.h"
#include "common/log.h"
#include "shell_net/websocket_url.h"
#include "twitch/eventsub/messages.h"
#include "twitch/eventsub/notifications.h"

namespace kelvane::twitch {
namespace {

rt::Task<Result<void>> on_welcome(std::shared_ptr<TwitchEventSubManager> manager, const Json& payload,
                                  SessionTurn& turn) {
  auto welcome = rec::read<EventSubWelcomePayload>(payload);
  if (!welcome) co_return fail(welcome.error());
  const auto& session = welcome->session;
  manager->set_session_id(session.id);
  log::out("[TwitchEventSub] Session welcome received, session_id: {}", log::escape(session.id));
  turn.welcomed = true;
  // A zero or negative timeout leaves turn.keepalive as it was; with 10 seconds here, the reader's
  // silence limit becomes 10 s plus the configured keepalive grace.
  if (session.keepalive_timeout_seconds > 0) turn.keepalive = std::chrono::seconds(session.keepalive_timeout_seconds);
  if (turn.resumed) {
    // The subscriptions of the moved session carry over; creating them again would double them.
    log::out("[TwitchEventSub] Session moved, subscriptions kept");
    co_return Result<void>{};
  }
  if (auto* app = manager->app()) {
    if (auto r = emit(*app, "twitch_eventsub_connected", Json::object()); r)
      log::out("[TwitchEventSub] Emitted connection established event");
    else
      log::out("[TwitchEventSub] Failed to emit connected event: {}", r.error());
  }
  bool unauthorized = false;
  // The count of confirmed subscriptions is added, and if it stays 0 after a welcome the reader
  // ends the session; unauthorized, set by the call, makes the connection stop without
  // reconnecting.
  turn.confirmed += co_await manager->create_session_subscriptions(turn.stop, unauthorized);
  turn.unauthorized = unauthorized;
  co_return Result<void>{};
}

void on_reconnect(const TwitchEventSubManager& manager, const Json& payload, SessionTurn& turn) {
  log::out("[TwitchEventSub] Reconnect requested");
  const Json* url = nullptr;
  // Each level is checked before indexing, so a payload lacking session or reconnect_url, or
  // holding a non-string there, only logs and keeps the current session.
  if (payload.is_object() && payload.contains("session") && payload["session"].is_object() &&
      payload["session"].contains("reconnect_url") && payload["session"]["reconnect_url"].is_string())
    url = &payload["session"]["reconnect_url"];
  if (!url) {
    log::out("[TwitchEventSub] Reconnect message without an address; staying on this session");
    return;
  }
  auto text = url->get<std::string>();
  if (!is_same_service(text, manager.options().endpoints.websocket_url)) {
    log::out("[TwitchEventSub] Reconnect address is not the service's; staying on this session: {}",
             log::escape(text));
    return;
  }
  turn.reconnect_url = std::move(text);
}

// Nothing more comes for that subscription, and nothing is left to delete for it.
void on_revocation(TwitchEventSubManager& manager, const EventSubRevocationPayload& payload, SessionTurn& turn) {
  const auto& revoked = payload.subscription;
  log::out("[TwitchEventSub] Twitch revoked the {} subscription: {}", log::escape(revoked.type),
           log::escape(revoked.status));
  manager.forget_subscription(revoked.id);
  // Only the authorization_revoked status marks the whole turn revoked; any other status just
  // drops that one subscription.
  if (revoked.status == "authorization_revoked") turn.revoked = true;
}

void on_notification(const TwitchEventSubManager& manager, const EventSubNotificationPayload& payload) {
  const auto& type = payload.subscription.type;
  auto event = read_notification_event(type, payload.event);
  // The outer optional is empty for an unknown type, while the inner result holds any read
  // failure.
  if (!event) return;  // a type we do not subscribe to
  if (!*event) {
    log::out("[TwitchEventSub] Could not read the {} event: {}", log::escape(type), event->error());
    return;
  }
  handle_notification(**event, manager.app());
}

}  // namespace

bool is_same_service(std::string_view reconnect_url, std::string_view service_url) {
  auto offered = shell_net::parse_websocket_url(reconnect_url);
  auto service = shell_net::parse_websocket_url(service_url);
  return offered && service && offered->tls && offered->host == service->host;
}

rt::Task<Result<void>> handle_message(std::shared_ptr<TwitchEventSubManager> manager, std::string text,
                                      SessionTurn& turn, RecentMessageIds& seen) {
  auto message = read_eventsub_message(text);
  if (!message) co_return fail(message.error());
  const auto& meta = message->metadata;
  // A message with an empty id is never checked against seen, so it is always handled.
  if (!meta.message_id.empty() && seen.repeated(meta.message_id, clock::steady_now())) {
    log::out("[TwitchEventSub] Dropped repeated message: {}", log::escape(meta.message_id));
    co_return Result<void>{};
  }
  const auto& type = meta.message_type;
  if (type == "session_welcome") co_return co_await on_welcome(manager, message->payload, turn);
  if (type == "session_keepalive") {
    log::out("[TwitchEventSub] Keepalive received");
  } else if (type == "session_reconnect") {
    on_reconnect(*manager, message->payload, turn);
  } else if (type == "notification") {
    auto payload = rec::read<EventSubNotificationPayload>(message->payload);
    if (!payload) co_return fail(payload.error());
    on_notification(*manager, *payload);
  } else if (type == "revocation") {
    auto payload = rec::read<EventSubRevocationPayload>(message->payload);
    if (!payload) co_return fail(payload.error());
    on_revocation(*manager, *payload, turn);
  } else {
    log::out("[TwitchEventSub] Unknown message type: {}", log::escape(type));
  }
  co_return Result<void>{};
}

}  // namespace kelvane::twitch

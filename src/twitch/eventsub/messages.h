/*
 * Each record lists its members with their JSON keys through kelvane_record; the frame reader
 * matches keys against that list, refuses duplicates and requires every member that is not
 * std::optional. The array form of a record follows the order of that list, so reordering fields
 * changes what is accepted. Members typed Json, such as the payload, condition and event, are kept
 * whole because their shape varies. The request records describe the outgoing direction, from the
 * session's values to the text of one subscription request.
 */
#pragma once
// The EventSub envelope and the session, subscription and transport records it carries.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.h"

namespace kelvane::twitch {

struct EventSubMetadata {
  std::string message_id;
  std::string message_type;
  std::string message_timestamp;
  // std::optional, so a message without these keys still reads.
  std::optional<std::string> subscription_type;
  std::optional<std::string> subscription_version;
  // The order of these fields is the order the array form must follow.
  static constexpr auto kelvane_record() {
    using R = EventSubMetadata;
    return rec::record("EventSubMetadata", rec::field("message_id", &R::message_id),
                       rec::field("message_type", &R::message_type),
                       rec::field("message_timestamp", &R::message_timestamp),
                       rec::field("subscription_type", &R::subscription_type),
                       rec::field("subscription_version", &R::subscription_version));
  }
};

struct EventSubMessage {
  EventSubMetadata metadata;
  // Any JSON value is accepted here; it is checked only for syntax and nesting depth.
  Json payload;
  static constexpr auto kelvane_record() {
    using R = EventSubMessage;
    return rec::record("EventSubMessage", rec::field("metadata", &R::metadata), rec::field("payload", &R::payload));
  }
};

// Every field except reconnect_url is required, so a session without keepalive_timeout_seconds
// fails to read rather than keeping the default 0.
struct EventSubSession {
  std::string id;
  std::string status;
  std::string connected_at;
  std::uint32_t keepalive_timeout_seconds = 0;
  std::optional<std::string> reconnect_url;
  static constexpr auto kelvane_record() {
    using R = EventSubSession;
    return rec::record("EventSubSession", rec::field("id", &R::id), rec::field("status", &R::status),
                       rec::field("connected_at", &R::connected_at),
                       rec::field("keepalive_timeout_seconds", &R::keepalive_timeout_seconds),
                       rec::field("reconnect_url", &R::reconnect_url));
  }
};

// The session comes nested under "session", so the welcome payload is read as a record with this
// single field.
struct EventSubWelcomePayload {
  EventSubSession session;
  static constexpr auto kelvane_record() {
    return rec::record("EventSubWelcomePayload", rec::field("session", &EventSubWelcomePayload::session));
  }
};

struct EventSubTransport {
  std::string method;
  // Optional here, since a received transport may lack a session id, unlike the request's
  // transport.
  std::optional<std::string> session_id;
  static constexpr auto kelvane_record() {
    using R = EventSubTransport;
    return rec::record("EventSubTransport", rec::field("method", &R::method), rec::field("session_id", &R::session_id));
  }
};

struct EventSubSubscription {
  std::string id;
  std::string status;
  std::string type;
  std::string version;
  // Kept as Json because its keys differ from one subscription type to the next.
  Json condition;
  EventSubTransport transport;
  std::string created_at;
  // Required like all the others here, so a subscription without "cost" is refused.
  std::uint32_t cost = 0;
  static constexpr auto kelvane_record() {
    using R = EventSubSubscription;
    return rec::record("EventSubSubscription", rec::field("id", &R::id), rec::field("status", &R::status),
                       rec::field("type", &R::type), rec::field("version", &R::version),
                       rec::field("condition", &R::condition), rec::field("transport", &R::transport),
                       rec::field("created_at", &R::created_at), rec::field("cost", &R::cost));
  }
};

struct EventSubNotificationPayload {
  EventSubSubscription subscription;
  // Left as Json so it can be read later as the record that its subscription type names.
  Json event;
  static constexpr auto kelvane_record() {
    using R = EventSubNotificationPayload;
    return rec::record("EventSubNotificationPayload", rec::field("subscription", &R::subscription),
                       rec::field("event", &R::event));
  }
};

// The service ended one subscription; `status` says why (e.g. "authorization_revoked").
struct EventSubRevocationPayload {
  EventSubSubscription subscription;
  static constexpr auto kelvane_record() {
    return rec::record("EventSubRevocationPayload",
                       rec::field("subscription", &EventSubRevocationPayload::subscription));
  }
};

// What the session sends to create one subscription; written, never read.
struct EventSubTransportRequest {
  std::string method;
  // Required, since every request binds the subscription to one WebSocket session.
  std::string session_id;
  static constexpr auto kelvane_record() {
    using R = EventSubTransportRequest;
    return rec::record("EventSubTransportRequest", rec::field("method", &R::method),
                       rec::field("session_id", &R::session_id));
  }
};

struct EventSubSubscriptionRequest {
  std::string type;
  std::string version;
  // A std::map, so its keys are held in ascending order whatever order they were added in.
  std::map<std::string, std::string> condition;
  EventSubTransportRequest transport;
  static constexpr auto kelvane_record() {
    using R = EventSubSubscriptionRequest;
    return rec::record("EventSubSubscriptionRequest", rec::field("type", &R::type), rec::field("version", &R::version),
                       rec::field("condition", &R::condition), rec::field("transport", &R::transport));
  }
};

EventSubSubscriptionRequest make_subscription_request(std::string type, std::string version,
                                                      std::map<std::string, std::string> condition,
                                                      std::string session_id);

// The ten subscriptions of one session, in the order they are created; every condition is the user's id.
std::vector<EventSubSubscriptionRequest> session_subscription_requests(const std::string& user_id,
                                                                       const std::string& session_id);

// Compact JSON text, members in declared order, condition keys ascending; cannot fail.
std::string write_subscription_request(const EventSubSubscriptionRequest& request);

// One WebSocket text frame. Errors end with " at line {} column {}".
Result<EventSubMessage> read_eventsub_message(std::string_view text);

}  // namespace kelvane::twitch

/*
 * Builds the bodies that subscribe a websocket session to EventSub. session_subscription_requests
 * expands a fixed table of type, version and condition keys into one request per entry through
 * make_subscription_request, which adds the websocket transport bound to the session id.
 * write_subscription_request turns a request into compact JSON text.
 */
#include "twitch/eventsub/messages.h"

namespace kelvane::twitch {

EventSubSubscriptionRequest make_subscription_request(std::string type, std::string version,
                                                      std::map<std::string, std::string> condition,
                                                      std::string session_id) {
  return EventSubSubscriptionRequest{std::move(type), std::move(version), std::move(condition),
                                     EventSubTransportRequest{"websocket", std::move(session_id)}};
}

std::vector<EventSubSubscriptionRequest> session_subscription_requests(const std::string& user_id,
                                                                       const std::string& session_id) {
  struct Kind {
    const char* type;
    const char* version;
    std::vector<const char*> keys;
  };
  // Every condition key of an entry gets the same user id: channel.follow, for example, sends
  // broadcaster_user_id and moderator_user_id both set to user_id.
  static const Kind kinds[] = {
      {"channel.follow", "2", {"broadcaster_user_id", "moderator_user_id"}},
      {"channel.subscribe", "1", {"broadcaster_user_id"}},
      {"channel.subscription.gift", "1", {"broadcaster_user_id"}},
      {"channel.cheer", "1", {"broadcaster_user_id"}},
      {"channel.raid", "1", {"to_broadcaster_user_id"}},
      {"channel.chat.message", "1", {"broadcaster_user_id", "user_id"}},
      {"channel.ban", "1", {"broadcaster_user_id"}},
      {"channel.unban", "1", {"broadcaster_user_id"}},
      {"stream.online", "1", {"broadcaster_user_id"}},
      {"stream.offline", "1", {"broadcaster_user_id"}},
  };
  std::vector<EventSubSubscriptionRequest> out;
  for (const auto& k : kinds) {
    std::map<std::string, std::string> condition;
    // A key listed twice in one entry would keep its first value, since emplace does not
    // overwrite.
    for (const char* key : k.keys) condition.emplace(key, user_id);
    // The output holds ten requests, in the table's order.
    out.push_back(make_subscription_request(k.type, k.version, std::move(condition), session_id));
  }
  return out;
}

std::string write_subscription_request(const EventSubSubscriptionRequest& request) {
  // Text that is not UTF-8 is replaced rather than refused: the body is always written.
  return rec::write(request).dump(-1, ' ', false, OJson::error_handler_t::replace);
}

}  // namespace kelvane::twitch

// Twitch EventSub's door: one WebSocket text, read as the session's dispatch reads it (the frame, the
// welcome's session, the reconnect's address, a notification's subscription and event), then the event
// made into its announcement line and page events, as every notification is.
#include <string>

#include "../driver.h"
#include "../fuzz_app.h"
#include "twitch/eventsub/dispatch.h"
#include "twitch/eventsub/messages.h"
#include "twitch/eventsub/notifications.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* type : {"channel.follow", "channel.subscribe", "channel.subscription.gift", "channel.cheer",
                           "channel.raid", "channel.chat.message", "channel.ban", "channel.unban", "stream.online",
                           "stream.offline", "session_welcome", "session_keepalive", "session_reconnect",
                           "notification", "revocation"})
    fuzz::add_word(type);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvane;
  using namespace kelvane::twitch;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = read_eventsub_message(text);
  if (!message) {
    fuzz::note(message.error().substr(0, 30));
    return 0;
  }
  const auto& type = message->metadata.message_type;
  fuzz::note(type);
  const Json& payload = message->payload;
  if (type == "session_welcome") {
    auto welcome = rec::read<EventSubWelcomePayload>(payload);
    fuzz::note(welcome ? "welcome" : welcome.error().substr(0, 40));
  } else if (type == "session_reconnect") {
    if (payload.is_object() && payload.contains("session") && payload["session"].is_object() &&
        payload["session"].contains("reconnect_url") && payload["session"]["reconnect_url"].is_string())
      fuzz::note(is_same_service(payload["session"]["reconnect_url"].get<std::string>(),
                                 "wss://eventsub.wss.twitch.tv/ws")
                     ? "same service"
                     : "elsewhere");
  } else if (type == "notification") {
    auto notification = rec::read<EventSubNotificationPayload>(payload);
    if (!notification) {
      fuzz::note(notification.error().substr(0, 40));
      return 0;
    }
    fuzzing::FuzzApp app;
    // The subscription's own type first, then every type the session subscribes to, on the same event.
    std::vector<std::string> types = {notification->subscription.type};
    for (const char* t : {"channel.follow", "channel.subscribe", "channel.subscription.gift", "channel.cheer",
                          "channel.raid", "channel.chat.message", "channel.ban", "channel.unban", "stream.online",
                          "stream.offline"})
      types.emplace_back(t);
    for (const auto& t : types) {
      auto event = read_notification_event(t, notification->event);
      if (!event) continue;
      fuzz::note(*event ? t : event->error().substr(0, 40));
      if (*event) handle_notification(**event, &app);
    }
  }
  return 0;
}

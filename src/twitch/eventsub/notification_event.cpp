/*
 * Maps a subscription type to a function that reads the event Json as the matching record and
 * wraps it in TwitchEvent. Lookup walks the table in order and the first match wins; a type not
 * listed gives no result at all, rather than an error.
 */
#include "twitch/eventsub/notification_event.h"

#include <utility>

#include "twitch/eventsub/read_diagnostic.h"

namespace kelvane::twitch {
namespace {

template <class T>
Result<TwitchEvent> read_as(const Json& event) {
  auto r = rec::read<T>(event);
  // The codec's own error is dropped; explain_read_failure builds the message from the event and
  // the record type.
  if (!r) return fail(explain_read_failure<T>(event));
  return TwitchEvent(std::move(*r));
}

using Reader = Result<TwitchEvent> (*)(const Json&);

// Each entry pairs a type string with the reader for its record; a type left out here is treated
// as one the session does not subscribe to.
constexpr std::pair<std::string_view, Reader> kEventReaders[] = {
    {"channel.follow", &read_as<TwitchFollowEvent>},
    {"channel.subscribe", &read_as<TwitchSubscribeEvent>},
    {"channel.subscription.gift", &read_as<TwitchGiftSubEvent>},
    {"channel.cheer", &read_as<TwitchCheerEvent>},
    {"channel.raid", &read_as<TwitchRaidEvent>},
    {"channel.chat.message", &read_as<TwitchChatMessageEvent>},
    {"channel.ban", &read_as<TwitchBanEvent>},
    {"channel.unban", &read_as<TwitchUnbanEvent>},
    {"stream.online", &read_as<TwitchStreamOnlineEvent>},
    {"stream.offline", &read_as<TwitchStreamOfflineEvent>},
};

}  // namespace

std::optional<Result<TwitchEvent>> read_notification_event(std::string_view subscription_type, const Json& event) {
  for (const auto& [type, reader] : kEventReaders)
    if (type == subscription_type) return reader(event);
  return std::nullopt;
}

}  // namespace kelvane::twitch

#pragma once
// The event of a notification, read as the record its subscription type names.
#include <optional>
#include <string_view>
#include <variant>

#include "twitch/eventsub/chat_records.h"
#include "twitch/eventsub/event_records.h"

namespace kelvane::twitch {

using TwitchEvent = std::variant<TwitchFollowEvent, TwitchSubscribeEvent, TwitchGiftSubEvent, TwitchCheerEvent,
                                 TwitchRaidEvent, TwitchChatMessageEvent, TwitchBanEvent, TwitchUnbanEvent,
                                 TwitchStreamOnlineEvent, TwitchStreamOfflineEvent>;

// None for a type the session does not subscribe to. A failure names the field path and the reason
// (no text of the payload), fit for one log line beside the subscription type.
std::optional<Result<TwitchEvent>> read_notification_event(std::string_view subscription_type, const Json& event);

}  // namespace kelvane::twitch

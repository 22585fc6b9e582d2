/*
 * Plain records for the notifications other than chat messages. Each struct holds one event's
 * fields as strings, unsigned counts, flags and optionals, and its static kelvane_record() gives
 * the type's name and pairs every member with a field of the same name through rec::field. The
 * records carry no behaviour of their own; other code reads and writes them through that
 * description. Optional members may hold none, while plain strings, numbers and flags keep their
 * defaults (empty, zero, false) until set. A member added to a struct is listed in its record only
 * once a matching rec::field entry is added there too.
 */
#pragma once
// The event records of the notifications the session subscribes to, other than chat messages.
#include <cstdint>
#include <optional>
#include <string>

#include "common/record.h"

namespace kelvane::twitch {

// The user_* and broadcaster_* groups are each an id, a login and a name, all plain strings, so
// none of them can be absent here.
struct TwitchFollowEvent {
  std::string user_id;
  std::string user_login;
  std::string user_name;
  std::string broadcaster_user_id;
  std::string broadcaster_user_login;
  std::string broadcaster_user_name;
  // Kept as the text it came in; no time is parsed in this record.
  std::string followed_at;
  // Constexpr, so the description can be built at compile time. The first argument is the record's
  // name, and each rec::field pairs a text name with a member pointer of R.
  static constexpr auto kelvane_record() {
    using R = TwitchFollowEvent;
    return rec::record("TwitchFollowEvent", rec::field("user_id", &R::user_id), rec::field("user_login", &R::user_login),
                       rec::field("user_name", &R::user_name), rec::field("broadcaster_user_id", &R::broadcaster_user_id),
                       rec::field("broadcaster_user_login", &R::broadcaster_user_login),
                       rec::field("broadcaster_user_name", &R::broadcaster_user_name),
                       rec::field("followed_at", &R::followed_at));
  }
};

struct TwitchSubscribeEvent {
  std::string user_id;
  std::string user_login;
  std::string user_name;
  std::string broadcaster_user_id;
  std::string broadcaster_user_login;
  std::string broadcaster_user_name;
  // Free text here; the record checks it against no set of allowed values.
  std::string tier;
  // Defaults to false, so a record built without this field reads as not a gift.
  bool is_gift = false;
  static constexpr auto kelvane_record() {
    using R = TwitchSubscribeEvent;
    return rec::record("TwitchSubscribeEvent", rec::field("user_id", &R::user_id),
                       rec::field("user_login", &R::user_login), rec::field("user_name", &R::user_name),
                       rec::field("broadcaster_user_id", &R::broadcaster_user_id),
                       rec::field("broadcaster_user_login", &R::broadcaster_user_login),
                       rec::field("broadcaster_user_name", &R::broadcaster_user_name), rec::field("tier", &R::tier),
                       rec::field("is_gift", &R::is_gift));
  }
};

// The service sends an anonymous gift with null user fields, so they hold none then.
struct TwitchGiftSubEvent {
  // The three user fields are optional beside is_anonymous, so a record whose user fields hold
  // none still has a broadcaster, a total and a tier.
  std::optional<std::string> user_id;
  std::optional<std::string> user_login;
  std::optional<std::string> user_name;
  std::string broadcaster_user_id;
  std::string broadcaster_user_login;
  std::string broadcaster_user_name;
  // Unsigned 32-bit, so it cannot be negative; it starts at zero.
  std::uint32_t total = 0;
  std::string tier;
  // Optional, unlike total, so a gift can carry no running count at all; none here is not the same
  // as zero.
  std::optional<std::uint32_t> cumulative_total;
  bool is_anonymous = false;
  static constexpr auto kelvane_record() {
    using R = TwitchGiftSubEvent;
    return rec::record("TwitchGiftSubEvent", rec::field("user_id", &R::user_id),
                       rec::field("user_login", &R::user_login), rec::field("user_name", &R::user_name),
                       rec::field("broadcaster_user_id", &R::broadcaster_user_id),
                       rec::field("broadcaster_user_login", &R::broadcaster_user_login),
                       rec::field("broadcaster_user_name", &R::broadcaster_user_name), rec::field("total", &R::total),
                       rec::field("tier", &R::tier), rec::field("cumulative_total", &R::cumulative_total),
                       rec::field("is_anonymous", &R::is_anonymous));
  }
};

// As in the gift record, the giver's fields are optional beside an is_anonymous flag, while the
// broadcaster fields are plain strings.
struct TwitchCheerEvent {
  bool is_anonymous = false;
  std::optional<std::string> user_id;
  std::optional<std::string> user_login;
  std::optional<std::string> user_name;
  std::string broadcaster_user_id;
  std::string broadcaster_user_login;
  std::string broadcaster_user_name;
  std::string message;
  // Unsigned 32-bit and zero by default; message is plain text and may be empty.
  std::uint32_t bits = 0;
  static constexpr auto kelvane_record() {
    using R = TwitchCheerEvent;
    return rec::record("TwitchCheerEvent", rec::field("is_anonymous", &R::is_anonymous),
                       rec::field("user_id", &R::user_id), rec::field("user_login", &R::user_login),
                       rec::field("user_name", &R::user_name),
                       rec::field("broadcaster_user_id", &R::broadcaster_user_id),
                       rec::field("broadcaster_user_login", &R::broadcaster_user_login),
                       rec::field("broadcaster_user_name", &R::broadcaster_user_name),
                       rec::field("message", &R::message), rec::field("bits", &R::bits));
  }
};

// Two groups of broadcaster fields, from_* and to_*, and no user_* fields; the record lists them
// in the same order.
struct TwitchRaidEvent {
  std::string from_broadcaster_user_id;
  std::string from_broadcaster_user_login;
  std::string from_broadcaster_user_name;
  std::string to_broadcaster_user_id;
  std::string to_broadcaster_user_login;
  std::string to_broadcaster_user_name;
  // Starts at zero; being unsigned, a negative viewer count cannot be held.
  std::uint32_t viewers = 0;
  static constexpr auto kelvane_record() {
    using R = TwitchRaidEvent;
    return rec::record("TwitchRaidEvent", rec::field("from_broadcaster_user_id", &R::from_broadcaster_user_id),
                       rec::field("from_broadcaster_user_login", &R::from_broadcaster_user_login),
                       rec::field("from_broadcaster_user_name", &R::from_broadcaster_user_name),
                       rec::field("to_broadcaster_user_id", &R::to_broadcaster_user_id),
                       rec::field("to_broadcaster_user_login", &R::to_broadcaster_user_login),
                       rec::field("to_broadcaster_user_name", &R::to_broadcaster_user_name),
                       rec::field("viewers", &R::viewers));
  }
};

// id and type are plain strings, and neither is checked against a set of values by the record.
struct TwitchStreamOnlineEvent {
  std::string id;
  std::string broadcaster_user_id;
  std::string broadcaster_user_login;
  std::string broadcaster_user_name;
  std::string type;
  // Kept as the text it came in, like the other timestamps of these records.
  std::string started_at;
  static constexpr auto kelvane_record() {
    using R = TwitchStreamOnlineEvent;
    return rec::record("TwitchStreamOnlineEvent", rec::field("id", &R::id),
                       rec::field("broadcaster_user_id", &R::broadcaster_user_id),
                       rec::field("broadcaster_user_login", &R::broadcaster_user_login),
                       rec::field("broadcaster_user_name", &R::broadcaster_user_name), rec::field("type", &R::type),
                       rec::field("started_at", &R::started_at));
  }
};

// Only the three broadcaster fields, with no id or timestamp.
struct TwitchStreamOfflineEvent {
  std::string broadcaster_user_id;
  std::string broadcaster_user_login;
  std::string broadcaster_user_name;
  static constexpr auto kelvane_record() {
    using R = TwitchStreamOfflineEvent;
    return rec::record("TwitchStreamOfflineEvent", rec::field("broadcaster_user_id", &R::broadcaster_user_id),
                       rec::field("broadcaster_user_login", &R::broadcaster_user_login),
                       rec::field("broadcaster_user_name", &R::broadcaster_user_name));
  }
};

// Three identity groups, user_*, broadcaster_* and moderator_*, each an id, a login and a name,
// all required strings.
struct TwitchUnbanEvent {
  std::string user_id;
  std::string user_login;
  std::string user_name;
  std::string broadcaster_user_id;
  std::string broadcaster_user_login;
  std::string broadcaster_user_name;
  std::string moderator_user_id;
  std::string moderator_user_login;
  std::string moderator_user_name;
  static constexpr auto kelvane_record() {
    using R = TwitchUnbanEvent;
    return rec::record("TwitchUnbanEvent", rec::field("user_id", &R::user_id), rec::field("user_login", &R::user_login),
                       rec::field("user_name", &R::user_name), rec::field("broadcaster_user_id", &R::broadcaster_user_id),
                       rec::field("broadcaster_user_login", &R::broadcaster_user_login),
                       rec::field("broadcaster_user_name", &R::broadcaster_user_name),
                       rec::field("moderator_user_id", &R::moderator_user_id),
                       rec::field("moderator_user_login", &R::moderator_user_login),
                       rec::field("moderator_user_name", &R::moderator_user_name));
  }
};

// The same nine identity fields as the unban record in the same order, then the ban's reason,
// times and permanence.
struct TwitchBanEvent {
  std::string user_id;
  std::string user_login;
  std::string user_name;
  std::string broadcaster_user_id;
  std::string broadcaster_user_login;
  std::string broadcaster_user_name;
  std::string moderator_user_id;
  std::string moderator_user_login;
  std::string moderator_user_name;
  // Optional, so a missing reason holds none rather than an empty string.
  std::optional<std::string> reason;
  // Plain text, like the other timestamps; never parsed here.
  std::string banned_at;
  // ends_at is optional while is_permanent is a separate flag; the record does not tie the two
  // together, so code that reads them checks both.
  std::optional<std::string> ends_at;
  bool is_permanent = false;
  static constexpr auto kelvane_record() {
    using R = TwitchBanEvent;
    return rec::record("TwitchBanEvent", rec::field("user_id", &R::user_id), rec::field("user_login", &R::user_login),
                       rec::field("user_name", &R::user_name), rec::field("broadcaster_user_id", &R::broadcaster_user_id),
                       rec::field("broadcaster_user_login", &R::broadcaster_user_login),
                       rec::field("broadcaster_user_name", &R::broadcaster_user_name),
                       rec::field("moderator_user_id", &R::moderator_user_id),
                       rec::field("moderator_user_login", &R::moderator_user_login),
                       rec::field("moderator_user_name", &R::moderator_user_name), rec::field("reason", &R::reason),
                       rec::field("banned_at", &R::banned_at), rec::field("ends_at", &R::ends_at),
                       rec::field("is_permanent", &R::is_permanent));
  }
};

}  // namespace kelvane::twitch

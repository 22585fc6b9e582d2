/*
 * Plain data types for a chat message notification, each with a constexpr kelvane_record() that
 * pairs every member with the key it is written under. TwitchChatMessageEvent is the outer record.
 * It nests the message and its fragments, whose optional parts hold an emote, cheermote or
 * mention, along with the badges, an optional cheer and an optional reply. to_page_json sends any
 * of these records, or a vector of them, through rec::write and then to_read_form to get the
 * page's JSON.
 */
#pragma once
// The chat message event and its parts. Fragments, emotes, cheermotes, mentions, badges and the reply
// are also written back for the page.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/record.h"

namespace kelvane::twitch {

struct TwitchChatEmote {
  std::string id;
  std::string emote_set_id;
  std::string owner_id;
  std::vector<std::string> format;
  // Every member is listed here under a key equal to its own name, and the types below follow the
  // same pattern, with a nested record or optional listed like any other member.
  static constexpr auto kelvane_record() {
    using R = TwitchChatEmote;
    return rec::record("TwitchChatEmote", rec::field("id", &R::id), rec::field("emote_set_id", &R::emote_set_id),
                       rec::field("owner_id", &R::owner_id), rec::field("format", &R::format));
  }
};

struct TwitchChatCheermote {
  std::string prefix;
  // Both counts start at zero, so a default-constructed cheermote has defined values rather than
  // indeterminate ones.
  std::uint32_t bits = 0;
  std::uint32_t tier = 0;
  static constexpr auto kelvane_record() {
    using R = TwitchChatCheermote;
    return rec::record("TwitchChatCheermote", rec::field("prefix", &R::prefix), rec::field("bits", &R::bits),
                       rec::field("tier", &R::tier));
  }
};

struct TwitchChatMention {
  std::string user_id;
  std::string user_name;
  std::string user_login;
  static constexpr auto kelvane_record() {
    using R = TwitchChatMention;
    return rec::record("TwitchChatMention", rec::field("user_id", &R::user_id), rec::field("user_name", &R::user_name),
                       rec::field("user_login", &R::user_login));
  }
};

struct TwitchChatFragment {
  std::string type;
  std::string text;
  // The three parts are independent optionals, and nothing in this struct ties which of them is
  // set to the value of type, so a fragment may carry none of them.
  std::optional<TwitchChatCheermote> cheermote;
  std::optional<TwitchChatEmote> emote;
  std::optional<TwitchChatMention> mention;
  static constexpr auto kelvane_record() {
    using R = TwitchChatFragment;
    return rec::record("TwitchChatFragment", rec::field("type", &R::type), rec::field("text", &R::text),
                       rec::field("cheermote", &R::cheermote), rec::field("emote", &R::emote),
                       rec::field("mention", &R::mention));
  }
};

struct TwitchChatMessage {
  std::string text;
  std::vector<TwitchChatFragment> fragments;
  static constexpr auto kelvane_record() {
    using R = TwitchChatMessage;
    return rec::record("TwitchChatMessage", rec::field("text", &R::text), rec::field("fragments", &R::fragments));
  }
};

struct TwitchChatBadge {
  std::string set_id;
  std::string id;
  std::string info;
  static constexpr auto kelvane_record() {
    using R = TwitchChatBadge;
    return rec::record("TwitchChatBadge", rec::field("set_id", &R::set_id), rec::field("id", &R::id),
                       rec::field("info", &R::info));
  }
};

struct TwitchChatCheer {
  // Starts at zero like the cheermote counts, and since the cheer itself is optional on the event,
  // an absent cheer is an empty optional rather than a zero-bit one.
  std::uint32_t bits = 0;
  static constexpr auto kelvane_record() { return rec::record("TwitchChatCheer", rec::field("bits", &TwitchChatCheer::bits)); }
};

struct TwitchChatReply {
  std::string parent_message_id;
  std::string parent_message_body;
  std::string parent_user_id;
  std::string parent_user_name;
  std::string parent_user_login;
  std::string thread_message_id;
  std::string thread_user_id;
  std::string thread_user_name;
  std::string thread_user_login;
  static constexpr auto kelvane_record() {
    using R = TwitchChatReply;
    return rec::record("TwitchChatReply", rec::field("parent_message_id", &R::parent_message_id),
                       rec::field("parent_message_body", &R::parent_message_body),
                       rec::field("parent_user_id", &R::parent_user_id),
                       rec::field("parent_user_name", &R::parent_user_name),
                       rec::field("parent_user_login", &R::parent_user_login),
                       rec::field("thread_message_id", &R::thread_message_id),
                       rec::field("thread_user_id", &R::thread_user_id),
                       rec::field("thread_user_name", &R::thread_user_name),
                       rec::field("thread_user_login", &R::thread_user_login));
  }
};

struct TwitchChatMessageEvent {
  std::string broadcaster_user_id;
  std::string broadcaster_user_login;
  std::string broadcaster_user_name;
  std::string chatter_user_id;
  std::string chatter_user_login;
  std::string chatter_user_name;
  std::string message_id;
  TwitchChatMessage message;
  // Optional, so a chatter with no colour stays distinct from one whose colour is an empty string.
  std::optional<std::string> color;
  std::vector<TwitchChatBadge> badges;
  std::string message_type;
  std::optional<TwitchChatCheer> cheer;
  // An empty optional when the message answers nothing; when present, all nine parent and thread
  // strings come together in one TwitchChatReply.
  std::optional<TwitchChatReply> reply;
  std::optional<std::string> channel_points_custom_reward_id;
  static constexpr auto kelvane_record() {
    using R = TwitchChatMessageEvent;
    return rec::record("TwitchChatMessageEvent", rec::field("broadcaster_user_id", &R::broadcaster_user_id),
                       rec::field("broadcaster_user_login", &R::broadcaster_user_login),
                       rec::field("broadcaster_user_name", &R::broadcaster_user_name),
                       rec::field("chatter_user_id", &R::chatter_user_id),
                       rec::field("chatter_user_login", &R::chatter_user_login),
                       rec::field("chatter_user_name", &R::chatter_user_name),
                       rec::field("message_id", &R::message_id), rec::field("message", &R::message),
                       rec::field("color", &R::color), rec::field("badges", &R::badges),
                       rec::field("message_type", &R::message_type), rec::field("cheer", &R::cheer),
                       rec::field("reply", &R::reply),
                       rec::field("channel_points_custom_reward_id", &R::channel_points_custom_reward_id));
  }
};

// The page's form: a JSON value, keys ascending.
template <rec::Record T>
Json to_page_json(const T& record) {
  // Writes the record first, then reshapes that written value with to_read_form; both overloads
  // share this two-step path.
  return to_read_form(rec::write(record));
}
// The vector overload hands the whole list to rec::write at once, so a list of records becomes one
// JSON value rather than several.
template <rec::Record T>
Json to_page_json(const std::vector<T>& records) {
  return to_read_form(rec::write(records));
}

}  // namespace kelvane::twitch

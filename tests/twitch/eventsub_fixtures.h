/*
 * Holds EventSub frame texts in the service's documented shapes for the message and dispatch
 * tests, plus two helpers. The constants are either whole frames or bare events. notification()
 * wraps a bare event such as kFollow or kChat in a notification envelope. read_error() turns a
 * typed read of a payload into one string that a table of cases can compare. Everything is inline,
 * so several test files can include it without duplicate definitions.
 */
#pragma once
// EventSub messages in the service's documented shapes.
#include <string>

#include "common/record.h"

namespace kelvane::twitch::fixtures {

// The welcome carries a keepalive of 10 seconds and a null reconnect_url, which the payload test
// checks as 10u and as an empty optional.
inline const std::string kWelcome = R"({"metadata":{"message_id":"96a3f3b5-5dec-4eed-908e-e11ee657416c",
  "message_type":"session_welcome","message_timestamp":"2023-07-19T14:56:51.634234626Z"},
  "payload":{"session":{"id":"AQoQILE98gtqShGmLD7AM6yJThAB","status":"connected",
  "connected_at":"2023-07-19T14:56:51.616329898Z","keepalive_timeout_seconds":10,"reconnect_url":null,
  "recovery_url":null}}})";

inline const std::string kKeepalive = R"({"metadata":{"message_id":"84c1e79a-2a4b-4c13-ba0b-4312293e9308",
  "message_type":"session_keepalive","message_timestamp":"2023-07-19T10:11:12.634234626Z"},"payload":{}})";

// keepalive_timeout_seconds is null here, and the reconnect_url is a placeholder that the dispatch
// test replaces before each run.
inline const std::string kReconnect = R"({"metadata":{"message_id":"84c1e79a-2a4b-4c13-ba0b-4312293e9308",
  "message_type":"session_reconnect","message_timestamp":"2022-11-18T09:10:11.634234626Z"},
  "payload":{"session":{"id":"AQoQexAWVYKSTIu4ec_2VAxyuhAB","status":"reconnecting","keepalive_timeout_seconds":null,
  "reconnect_url":"wss://eventsub.wss.twitch.tv?...","connected_at":"2022-11-16T10:11:12.634234626Z"}}})";

// The only whole-frame constant whose metadata carries subscription_type and subscription_version;
// the round-trip test expects it alone to have them.
inline const std::string kRevocation = R"({"metadata":{"message_id":"84c1e79a-2a4b-4c13-ba0b-4312293e9308",
  "message_type":"revocation","message_timestamp":"2022-11-16T10:11:12.464757833Z",
  "subscription_type":"channel.follow","subscription_version":"2"},
  "payload":{"subscription":{"id":"f1c2a387-161a-49f9-a165-0f21d7a4e1c4","status":"authorization_revoked",
  "type":"channel.follow","version":"2","cost":1,"condition":{"broadcaster_user_id":"12826"},
  "transport":{"method":"websocket","session_id":"AQoQexAWVYKSTIu4ec_2VAxyuhAB"},
  "created_at":"2022-11-16T10:11:12.464757833Z"}}})";

// A notification frame around one event.
inline std::string notification(const std::string& type, const std::string& version, const std::string& event) {
  // type and version are spliced between quotes with no escaping, so they must hold no quote or
  // backslash. event is inserted as raw text and must itself be one JSON value. The condition
  // always names broadcaster 1337 and the cost is 0.
  return R"({"metadata":{"message_id":"befa7b53-d79d-478f-86b9-120f112b044e","message_type":"notification",
  "message_timestamp":"2022-11-16T10:11:12.464757833Z","subscription_type":")" +
         type + R"(","subscription_version":")" + version + R"("},
  "payload":{"subscription":{"id":"f1c2a387-161a-49f9-a165-0f21d7a4e1c4","status":"enabled","type":")" + type +
         R"(","version":")" + version + R"(","cost":0,"condition":{"broadcaster_user_id":"1337"},
  "transport":{"method":"websocket","session_id":"AQoQexAWVYKSTIu4ec_2VAxyuhAB"},
  "created_at":"2022-11-16T10:11:12.464757833Z"},"event":)" +
         event + "}}";
}

inline const std::string kFollow = R"({"user_id":"1234","user_login":"cool_user","user_name":"Cool_User",
  "broadcaster_user_id":"1337","broadcaster_user_login":"cooler_user","broadcaster_user_name":"Cooler_User",
  "followed_at":"2020-07-15T18:16:11.17106713Z"})";

// The moderator and subscriber badges and the three fragment kinds (text, emote, mention) are what
// the chat case's expected isModerator, isSubscriber and fragments values rest on.
inline const std::string kChat = R"({"broadcaster_user_id":"1971641","broadcaster_user_login":"streamer",
  "broadcaster_user_name":"streamer","chatter_user_id":"4145994","chatter_user_login":"viewer32",
  "chatter_user_name":"viewer32","message_id":"cc106a89-1814-919d-454c-f4f2f970aae7",
  "message":{"text":"Hi chat Kappa @streamer","fragments":[
    {"type":"text","text":"Hi chat ","cheermote":null,"emote":null,"mention":null},
    {"type":"emote","text":"Kappa","cheermote":null,"emote":{"id":"25","emote_set_id":"0","owner_id":"0",
     "format":["static","animated"]},"mention":null},
    {"type":"mention","text":"@streamer","cheermote":null,"emote":null,
     "mention":{"user_id":"1971641","user_name":"streamer","user_login":"streamer"}}]},
  "color":"#00FF7F","badges":[{"set_id":"moderator","id":"1","info":""},{"set_id":"subscriber","id":"12","info":"16"}],
  "message_type":"text","cheer":null,"reply":null,"channel_points_custom_reward_id":null,
  "source_broadcaster_user_id":null,"source_message_id":null,"source_badges":null})";

// "read", or the reader's refusal.
template <class T>
std::string read_error(const std::string& json) {
  auto r = rec::read<T>(Json::parse(json));
  // Gives the literal "read" on success, so an expected-string table can mix successes with the
  // reader's error texts.
  return r ? "read" : r.error();
}

}  // namespace kelvane::twitch::fixtures

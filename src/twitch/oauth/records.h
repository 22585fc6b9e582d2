/*
 * Records for Twitch's token reply and its users reply. Each kelvane_record names the JSON key
 * bound to each member, and rec reads and writes with these descriptions. The std::optional
 * members, refresh_token and email, are the ones a reply may leave out.
 */
#pragma once
// Twitch's token and user answers as the back end reads them and hands them to the page.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/record.h"

namespace kelvane::twitch {

struct TwitchTokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  // Stays 0 unless the reply sets it.
  std::uint64_t expires_in = 0;
  std::string token_type;
  std::vector<std::string> scope;
  static constexpr auto kelvane_record() {
    using R = TwitchTokenResponse;
    return rec::record("TwitchTokenResponse", rec::field("access_token", &R::access_token),
                       rec::field("refresh_token", &R::refresh_token), rec::field("expires_in", &R::expires_in),
                       rec::field("token_type", &R::token_type), rec::field("scope", &R::scope));
  }
};

struct TwitchUser {
  std::string id;
  std::string login;
  std::string display_name;
  std::string profile_image_url;
  std::optional<std::string> email;
  static constexpr auto kelvane_record() {
    using R = TwitchUser;
    return rec::record("TwitchUser", rec::field("id", &R::id), rec::field("login", &R::login),
                       rec::field("display_name", &R::display_name),
                       rec::field("profile_image_url", &R::profile_image_url), rec::field("email", &R::email));
  }
};

struct TwitchUsersResponse {
  // get_user_info fails on an empty list and otherwise uses only the first user.
  std::vector<TwitchUser> data;
  static constexpr auto kelvane_record() {
    return rec::record("TwitchUsersResponse", rec::field("data", &TwitchUsersResponse::data));
  }
};

}  // namespace kelvane::twitch

#pragma once
// A Twitch sign-in in the system's browser: a loopback listener receives Twitch's redirect and hands
// the authorization code, or Twitch's error, to the page as an event. One sign-in at a time: a new one
// stops the listener of the one before, and an abandoned one stops by itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/runtime.h"
#include "platform/opener/opener.h"
#include "shell/app_handle.h"
#include "twitch/oauth/twitch_oauth.h"

namespace kelvane::twitch {

inline constexpr std::string_view kAuthCodeEvent = "twitch_auth_code";
inline constexpr std::string_view kAuthErrorEvent = "twitch_auth_error";

// Only what the program uses: the EventSub subscriptions' scopes and the user's e-mail address.
inline constexpr std::string_view kRequestedScopes =
    "user:read:email moderator:read:followers channel:read:subscriptions bits:read user:read:chat channel:moderate";

// "http://localhost:{port}"
std::string redirect_address(std::uint16_t port);

// A version-4 UUID from the operating system's random source, lower-case and hyphenated.
std::string new_state_value();

// Starts the listener, opens the authorization address and answers the listener's port. Only the
// redirect with this sign-in's state and a code or Twitch's error ends it; the page then gets the code,
// or the error (Twitch's, or the time-out's).
rt::Task<Result<std::uint16_t>> start_sign_in(AppHandle& app, const TwitchOAuth& oauth, platform::Opener& opener);

}  // namespace kelvane::twitch

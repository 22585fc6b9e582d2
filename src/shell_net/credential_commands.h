#pragma once
// plugin:credentials|save, load and delete: the page's secrets in the per-user credential store.
#include <array>
#include <string_view>

#include "shell/command_table.h"

namespace kelvane::shell_net {

// The only keys the page may reach. "mox_authentication_tokens" holds the VTube Studio tokens of
// every address the page has been granted one for.
inline constexpr std::array<std::string_view, 5> kPageSecretKeys{
    "mox_authentication_token", "mox_authentication_tokens", "twitch_access_token", "twitch_refresh_token",
    "obs_websocket_password"};

void register_credential_commands(CommandTable& table);

}  // namespace kelvane::shell_net

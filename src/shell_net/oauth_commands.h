#pragma once
// plugin:oauth|start and plugin:oauth|cancel: the loopback redirect listener for the page.
#include "shell/command_table.h"

namespace kelvane::shell_net {

// Carries the full redirect URL as a JSON string.
inline constexpr std::string_view kOAuthUrlEvent = "oauth://url";

void register_oauth_commands(CommandTable& table);

}  // namespace kelvane::shell_net

#pragma once
// The shell services the page reaches over the network or the desktop: its WebSocket client, the
// OAuth loopback listener and the credential store.
#include "shell/command_table.h"

namespace kelvane::shell_net {

// plugin:websocket|connect and send; the connections are closed when the process exits.
void register_websocket_plugin(CommandTable& table);
// plugin:oauth|start and cancel.
void register_oauth_plugin(CommandTable& table);
// plugin:credentials|save, load and delete.
void register_credentials_plugin(CommandTable& table);

// All three.
void register_commands(CommandTable& table);

}  // namespace kelvane::shell_net

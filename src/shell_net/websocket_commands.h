#pragma once
// plugin:websocket|connect and plugin:websocket|send.
#include <memory>

#include "shell/command_table.h"
#include "shell_net/websocket_client.h"

namespace kelvane::shell_net {

// The page's message form, {"type": "Text", "data": text} or {"type": "Close", "data": {code, reason} or null}.
Result<OutgoingMessage> read_outgoing_message(const Json& message);

void register_websocket_commands(CommandTable& table, std::shared_ptr<WebSocketClients> clients);

}  // namespace kelvane::shell_net

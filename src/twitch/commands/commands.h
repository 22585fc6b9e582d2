#pragma once
// The Twitch commands of the page: sign-in and tokens, user lookup, and the relay and test commands
// that hand Twitch events to the graph engine. The EventSub session's commands live with the session.
#include "shell/command_table.h"

namespace kelvane::twitch {

void register_auth_commands(CommandTable& table);
void register_graph_commands(CommandTable& table);

inline void register_commands(CommandTable& table) {
  register_auth_commands(table);
  register_graph_commands(table);
}

}  // namespace kelvane::twitch

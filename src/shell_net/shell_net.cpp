/*
 * Registers the three command groups on a command table, and on the first WebSocket registration
 * arranges for every connection to be closed at process exit.
 */
#include "shell_net/shell_net.h"

#include <cstdlib>
#include <mutex>

#include "shell_net/credential_commands.h"
#include "shell_net/oauth_commands.h"
#include "shell_net/websocket_client.h"
#include "shell_net/websocket_commands.h"

namespace kelvane::shell_net {
namespace {

void close_connections_at_exit() { close_all_websocket_connections(); }

}  // namespace

void register_websocket_plugin(CommandTable& table) {
  static std::once_flag once;
  std::call_once(once, [] {
    rt::Runtime::get();  // started first, so that it is still there when the exit handler runs
    std::atexit(close_connections_at_exit);
  });
  // Each call makes a new client set; the exit handler reaches every set through the client
  // registry.
  register_websocket_commands(table, WebSocketClients::create());
}

void register_oauth_plugin(CommandTable& table) { register_oauth_commands(table); }

void register_credentials_plugin(CommandTable& table) { register_credential_commands(table); }

void register_commands(CommandTable& table) {
  register_websocket_plugin(table);
  register_oauth_plugin(table);
  register_credentials_plugin(table);
}

}  // namespace kelvane::shell_net

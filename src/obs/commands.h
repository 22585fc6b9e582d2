#pragma once
// The OBS connection commands: connect, disconnect, status, configuration, ping and the diagnostic;
// beside them the graph-trigger commands that inject OBS events into the graph engine.
#include <memory>

#include "obs/client.h"
#include "shell/command_table.h"

namespace kelvane::obs {

using OBSOptionsPtr = std::shared_ptr<const OBSOptions>;

rt::Task<CommandResult> connect_obs_websocket(CommandContext ctx, OBSOptionsPtr options);
rt::Task<CommandResult> start_obs_connection(CommandContext ctx, OBSOptionsPtr options);
rt::Task<CommandResult> disconnect_obs_websocket(CommandContext ctx);
rt::Task<CommandResult> stop_obs_connection(CommandContext ctx);
rt::Task<CommandResult> get_obs_connection_status(CommandContext ctx);
rt::Task<CommandResult> get_obs_connection_config(CommandContext ctx);
rt::Task<CommandResult> ping_obs_connection(CommandContext ctx);
rt::Task<CommandResult> test_obs_connection(CommandContext ctx, OBSOptionsPtr options);

void register_graph_trigger_commands(CommandTable& table);
// Start-up keeps the default options.
void register_commands(CommandTable& table, OBSOptions options = {});

}  // namespace kelvane::obs

#pragma once
// Start-up: the shell's plugins, the shared state objects in their fixed order, the command table,
// the built-in configuration, then the window (or the loopback door) and its event loop.
#include <vector>

#include "common/result.h"
#include "shell/app_config.h"
#include "shell/command_table.h"
#include "shell/plugin.h"
#include "shell/state_registry.h"
#include "twitch/eventsub/manager.h"

namespace kelvane {

// Called once by main; never returns.
[[noreturn]] void run(int argc, char** argv);

// The plugins in the order the shell adds them; the shortcut-blocking one last.
std::vector<Plugin> shell_plugins();

// Creates and registers the 15 shared state objects, in their order.
void register_shared_states(StateRegistry& registry);

// Fills the table with every module's commands (the dispatcher's table); `eventsub` is where the
// EventSub session connects.
void register_all_commands(CommandTable& table, twitch::EventSubOptions eventsub = {});

// The built-in configuration, built on its own thread with an 8 MiB stack; fatal on failure.
AppConfiguration build_configuration_on_big_stack(AppConfiguration (*build)());

AppConfiguration build_app_configuration();

}  // namespace kelvane

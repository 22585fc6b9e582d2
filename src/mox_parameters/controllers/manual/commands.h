#pragma once
// The sixteen manual-controller commands: listing, creation and restore, configuration, bindings,
// conditions, value updates, activation and deletion, and the global hotkeys.
#include "shell/command_table.h"

namespace kelvane::manual {

void register_commands(CommandTable& table);

// Within the module: the condition and the hotkey commands, beside their handlers.
void register_condition_commands(CommandTable& table);
void register_hotkey_commands(CommandTable& table);

}  // namespace kelvane::manual

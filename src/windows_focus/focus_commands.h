#pragma once
#include "shell/command_table.h"

namespace kelvane::windows_focus {

// The five focus commands: current and running applications, start, stop and query of monitoring.
void register_commands(CommandTable& table);

}  // namespace kelvane::windows_focus

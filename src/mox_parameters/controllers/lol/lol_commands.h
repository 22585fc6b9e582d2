#pragma once
// The six League commands: parameter group create/delete, polling start/stop/status, the definitions.
#include "shell/command_table.h"

namespace kelvane::lol {

void register_commands(CommandTable& table);

}  // namespace kelvane::lol

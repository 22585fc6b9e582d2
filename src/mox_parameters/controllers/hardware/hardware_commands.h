#pragma once
// The ten hardware commands: start (with or without feeding), stop, the read commands, the
// configuration and the "Hardware" parameter group.
#include "shell/command_table.h"

namespace kelvane::hardware {

void register_commands(CommandTable& table);

}  // namespace kelvane::hardware

#pragma once
// The eleven audio commands: device list and choice, start (with or without feeding) and stop, the
// "Audio" parameter group, the latest levels and the configuration.
#include "shell/command_table.h"

namespace kelvane::audio {

void register_commands(CommandTable& table);

}  // namespace kelvane::audio

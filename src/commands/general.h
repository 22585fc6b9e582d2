#pragma once
// The small commands that let the page reach the desktop: open an address, open or reveal a file or
// open it with a named program, widen the file-system scope to a folder the user picked, name the
// platform, and play a sound file.
//
// The handlers find in the state registry the `platform::Opener` (start-up registers
// `platform::make_system_opener()`) and the `FsScope` (see shell/fs_scope.h).
#include "shell/command_table.h"

namespace kelvane::general {

rt::Task<CommandResult> open_url(CommandContext ctx);
rt::Task<CommandResult> open_file_with_system(CommandContext ctx);
CommandResult allow_directory_in_fs_scope(CommandContext ctx);
CommandResult get_platform(CommandContext ctx);
rt::Task<CommandResult> play_audio_file(CommandContext ctx);

// Whether `url` has one of the schemes that may be handed to the desktop: http, https, mailto, tel.
bool is_openable_url(std::string_view url);

void register_commands(CommandTable& table);

}  // namespace kelvane::general

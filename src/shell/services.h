#pragma once
// The shell's page-side services, each a set of commands named "plugin:<service>|<command>" with
// JSON-object arguments: window, webview, event, app, os, path, fs, opener, dialog, and the
// services that have no meaning on this desktop (menu, tray, image, resources).
#include <optional>
#include <string>
#include <string_view>

#include "shell/command_table.h"

namespace kelvane::shell_services {

// Every service at once.
void register_commands(CommandTable& table);

// The shell's own services (window, webview, event, app, path, and menu, tray, image, resources),
// registered when the shell is built.
void register_core_commands(CommandTable& table);

// The plugins' services, each registered by its plugin.
void register_os_commands(CommandTable& table);
void register_fs_commands(CommandTable& table);
void register_opener_commands(CommandTable& table);
void register_dialog_commands(CommandTable& table);

void register_window_commands(CommandTable& table);  // with webview
void register_event_commands(CommandTable& table);
void register_app_commands(CommandTable& table);
void register_path_commands(CommandTable& table);
void register_unsupported_commands(CommandTable& table);

// A POSIX locale name as a language tag: "de_DE.UTF-8" -> "de-DE"; "C" and "POSIX" give none.
std::optional<std::string> locale_tag(std::string_view posix);

inline constexpr const char* kUnsupported = "not supported on this platform";
// The window's size changes, as {"width", "height"} in physical pixels.
inline constexpr const char* kResizedEvent = "kelvane://resize";

}  // namespace kelvane::shell_services

/*
 * Builds the shell-service allow list from a fixed table of services and their commands, and
 * judges each call against it. On first use the table is expanded into identifiers of the form
 * "plugin:<service>|<command>", kept both in grant order for listing and in a hash set for lookup.
 * A call without the plugin prefix passes. A prefixed call passes only from the main window and
 * only when its exact identifier is in the set. The opener's URL check is a separate prefix test.
 */
#include "shell/acl.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace kelvane {
namespace {

// One service and its command names; the views point at string literals, so they stay valid for
// the whole run.
struct Group {
  std::string_view service;
  std::vector<std::string_view> commands;
};

// One list, read by both the ACL and the tests.
const std::vector<Group>& grant() {
  // Built once on first call; grant() and the Table read the same list.
  static const std::vector<Group> groups = {
    {"window",
     {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position", "inner_size",
      "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
      "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme",
      "title", "close", "hide", "show", "maximize", "minimize", "unmaximize", "set_always_on_top", "set_fullscreen",
      "set_ignore_cursor_events", "set_size", "start_dragging"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"app", {"version", "name", "identifier", "shell_version"}},
    {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"resources", {"close"}},
    {"menu",
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
      "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
      "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"fs",
     {"copy_file", "exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "remove", "rename", "write", "write_file", "write_text_file"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
    {"websocket", {"connect", "send"}},
    {"oauth", {"start", "cancel"}},
    // Ours: the page reaches the credential store through these three.
    {"credentials", {"save", "load", "delete"}},
  };
  return groups;
}

// Expanding {"window", {"close"}} gives "plugin:window|close". The same command name under two
// services, such as "close" under window and resources, yields two distinct identifiers.
struct Table {
  std::vector<std::string> ordered;
  std::unordered_set<std::string> set;
  Table() {
    for (const auto& g : grant())
      for (auto c : g.commands) ordered.push_back(fmt::format("plugin:{}|{}", g.service, c));
    // The set is filled from the finished ordered list, so both hold the same identifiers.
    set.insert(ordered.begin(), ordered.end());
  }
};

const Table& table() {
  // Built on first use, with thread-safe static initialisation, and never rebuilt.
  static const Table t;
  return t;
}

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

const std::vector<std::string>& granted_commands() { return table().ordered; }

bool acl_admits(std::string_view command, std::string_view window_label) {
  // A case-sensitive prefix test: only text that begins with exactly "plugin:" is judged against
  // the grant.
  if (!command.starts_with(kPluginPrefix)) return true;
  // Every entry names exactly one window, "main"; the page is always local.
  return window_label == kMainWindowLabel && table().set.contains(std::string(command));
}

std::string acl_refusal(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }

bool opener_scope_admits(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.starts_with(prefix)) return true;
  return false;
}

}  // namespace kelvane

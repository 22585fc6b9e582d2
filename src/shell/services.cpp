#include "shell/services.h"

#include <fmt/format.h>

#include <initializer_list>

#include "shell/service_support.h"

namespace kelvane::shell_services {
// Native menus, tray icons, image resources: the page creates none, and this desktop's shell has none.
void register_unsupported_commands(CommandTable& table) {
  struct Group {
    const char* service;
    std::initializer_list<const char*> commands;
  };
  for (const auto& g : std::initializer_list<Group>{
           {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
           {"resources", {"close"}},
           {"menu",
            {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
             "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
             "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
             "set_checked", "set_icon"}},
           {"tray",
            {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
             "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
       })
    for (const char* c : g.commands) table.add_inline(fmt::format("plugin:{}|{}", g.service, c), unsupported);
}

void register_core_commands(CommandTable& table) {
  register_window_commands(table);
  register_event_commands(table);
  register_app_commands(table);
  register_path_commands(table);
  register_unsupported_commands(table);
}

void register_commands(CommandTable& table) {
  register_core_commands(table);
  register_os_commands(table);
  register_fs_commands(table);
  register_opener_commands(table);
  register_dialog_commands(table);
}

}  // namespace kelvane::shell_services

#pragma once
// A shell plugin: a name, an optional script the window adds to every page, and an init hook run
// once while the shell is built (it may register state objects and commands).
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/command_table.h"
#include "shell/state_registry.h"

namespace kelvane {

struct PluginContext {
  StateRegistry& states;
  CommandTable& commands;
};

struct Plugin {
  std::string name;
  std::string page_script;
  std::function<Result<void>(PluginContext&)> init;
};

// Runs the init hooks in list order; the first failure stops the build with the plugin's name.
Result<void> init_plugins(const std::vector<Plugin>& plugins, PluginContext& ctx);

// The page scripts of the plugins, in list order.
std::vector<std::string> plugin_page_scripts(const std::vector<Plugin>& plugins);

}  // namespace kelvane

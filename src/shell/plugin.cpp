#include "shell/plugin.h"

#include <fmt/format.h>

namespace kelvane {

Result<void> init_plugins(const std::vector<Plugin>& plugins, PluginContext& ctx) {
  for (const auto& p : plugins) {
    if (!p.init) continue;
    if (auto r = p.init(ctx); !r) return fail(fmt::format("failed to initialize plugin `{}`: {}", p.name, r.error()));
  }
  return {};
}

std::vector<std::string> plugin_page_scripts(const std::vector<Plugin>& plugins) {
  std::vector<std::string> out;
  for (const auto& p : plugins)
    if (!p.page_script.empty()) out.push_back(p.page_script);
  return out;
}

}  // namespace kelvane

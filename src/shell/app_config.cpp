#include "shell/app_config.h"

#include <cstdlib>

namespace kelvane {

AppConfiguration make_app_configuration(const AssetTable& assets) {
  AppConfiguration c;
  c.windows.push_back(WindowConfig{});
  c.assets = &assets;
  return c;
}

std::filesystem::path app_data_dir(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share" / identifier;
}

}  // namespace kelvane

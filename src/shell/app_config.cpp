#include "shell/app_config.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kelvane {

AppConfiguration make_app_configuration(const AssetTable& assets) {
  AppConfiguration c;
  c.windows.push_back(WindowConfig{});
  c.assets = &assets;
  return c;
}

Result<std::filesystem::path> app_data_dir(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / identifier;
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env == '/') {
    home = env;
  } else {
    std::vector<char> buf(16 * 1024);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  if (home.empty() || home == "/")
    return fail("no folder of this user for the program's data: set HOME or XDG_DATA_HOME");
  return std::filesystem::path(home) / ".local" / "share" / identifier;
}

}  // namespace kelvane

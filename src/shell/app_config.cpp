/*
 * Builds the default configuration and finds per-user folders by the XDG rules. The configuration
 * holds only a pointer to the asset table, so the table must outlive it. A folder comes from an
 * absolute XDG variable, else from HOME, else from the user database. When no usable home is found
 * it fails rather than fall back to the root folder.
 */
#include "shell/app_config.h"

#include <fmt/format.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kelvane {

AppConfiguration make_app_configuration(const AssetTable& assets) {
  AppConfiguration c;
  c.windows.push_back(WindowConfig{});
  // Only the address is stored; the caller keeps ownership of the table.
  c.assets = &assets;
  return c;
}

namespace {

// $<variable>/<identifier>, or <home>/<below_home>/<identifier>; the home folder from HOME or, when
// that is unset, the user database. Never a shared folder such as /tmp.
Result<std::filesystem::path> user_dir(const char* variable, const char* below_home, const std::string& identifier) {
  const char* xdg = std::getenv(variable);
  // A relative value such as "data" is ignored, and the home-based folder is used instead.
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / identifier;
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env == '/') {
    home = env;
  } else {
    // If getpwuid_r fails or finds no absolute home, home stays empty and the check below fails.
    std::vector<char> buf(16 * 1024);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  // A home of "/" is refused as well, so a missing home never turns into /.local/share/<id>.
  if (home.empty() || home == "/")
    return fail(fmt::format("no folder of this user for the program's data: set HOME or {}", variable));
  // HOME=/home/u gives /home/u/.local/share/<identifier> for data and
  // /home/u/.local/state/<identifier> for state.
  return std::filesystem::path(home) / below_home / identifier;
}

}  // namespace

Result<std::filesystem::path> app_data_dir(const std::string& identifier) {
  return user_dir("XDG_DATA_HOME", ".local/share", identifier);
}

Result<std::filesystem::path> app_state_dir(const std::string& identifier) {
  return user_dir("XDG_STATE_HOME", ".local/state", identifier);
}

}  // namespace kelvane

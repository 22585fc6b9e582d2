#pragma once
// The built-in application configuration: product identity, the one window and the page's assets.
// Fixed at build time; nothing of it is read from a file at run time.
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/assets.h"

namespace kelvane {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Kelvane";
  int width = 1200;
  int height = 800;
  int min_width = 600;
  int min_height = 400;
  bool resizable = true;
  bool decorations = false;
  bool transparent = true;
  bool shadow = false;
  bool focus = true;
  bool visible = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = false;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
};

struct PackageInfo {
  std::string name = "Kelvane";
  std::string version = "2.1.0";
  std::string authors = "ossamere";
  std::string description = "vtube studio plugin";
  std::string crate_name = "kelvane";
};

struct AppConfiguration {
  std::string product_name = "Kelvane";
  std::string version = "2.1.0";
  std::string identifier = "com.harrowgate.kelvane";
  PackageInfo package;
  std::vector<WindowConfig> windows;
  const AssetTable* assets = nullptr;
};

AppConfiguration make_app_configuration(const AssetTable& assets);

// The per-user data folder named after the identifier: $XDG_DATA_HOME/<id>, else ~/.local/share/<id>
// with the home folder from $HOME or the user database. Never a shared folder: without a home it fails.
Result<std::filesystem::path> app_data_dir(const std::string& identifier);
// The program's own state that the page must never reach (XDG_STATE_HOME).
Result<std::filesystem::path> app_state_dir(const std::string& identifier);

}  // namespace kelvane

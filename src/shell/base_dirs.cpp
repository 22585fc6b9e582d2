/*
 * Maps the page's base-directory numbers to folders for this user. Data, config and cache come
 * from their XDG variables when those hold an absolute path, otherwise from folders under GLib's
 * home folder. Special folders such as Documents come from GLib and fail when the desktop has
 * none. The program's own folders add the configuration's identifier, and numbers outside the
 * enumeration give an error.
 */
#include "shell/base_dirs.h"

#include <glib.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>

#include "shell/app_config.h"

namespace kelvane::shell_services {
namespace fs = std::filesystem;
namespace {

// An unset, empty or relative value yields the fallback.
fs::path env_dir(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  if (v && *v == '/') return v;
  return fallback;
}

fs::path home() { return g_get_home_dir(); }

// GLib may report no folder, or an empty one; either becomes an error that names the kind of
// folder.
Result<fs::path> special(GUserDirectory which, const char* name) {
  const char* dir = g_get_user_special_dir(which);
  if (dir && *dir) return fs::path(dir);
  return fail(fmt::format("the {} folder is not known on this desktop", name));
}

// Read from a default-constructed configuration, so it is always the built-in identifier.
std::string identifier() { return AppConfiguration{}.identifier; }

}  // namespace

Result<fs::path> resolve_base_directory(std::int64_t directory) {
  // All three are computed on every call, even for kinds that use none of them.
  fs::path data = env_dir("XDG_DATA_HOME", home() / ".local/share");
  fs::path config = env_dir("XDG_CONFIG_HOME", home() / ".config");
  fs::path cache = env_dir("XDG_CACHE_HOME", home() / ".cache");
  // Numbers 1 to 23 select a case, for example 1 for Audio and 16 for AppCache; 0 or 24 match none
  // and reach the error at the end.
  switch (static_cast<BaseDirectory>(directory)) {
    case BaseDirectory::Audio: return special(G_USER_DIRECTORY_MUSIC, "audio");
    case BaseDirectory::Cache: return cache;
    case BaseDirectory::Config: return config;
    case BaseDirectory::Data:
    // Data and LocalData resolve to the same folder.
    case BaseDirectory::LocalData: return data;
    case BaseDirectory::Document: return special(G_USER_DIRECTORY_DOCUMENTS, "document");
    case BaseDirectory::Download: return special(G_USER_DIRECTORY_DOWNLOAD, "download");
    case BaseDirectory::Picture: return special(G_USER_DIRECTORY_PICTURES, "picture");
    case BaseDirectory::Public: return special(G_USER_DIRECTORY_PUBLIC_SHARE, "public");
    case BaseDirectory::Video: return special(G_USER_DIRECTORY_VIDEOS, "video");
    case BaseDirectory::Desktop: return special(G_USER_DIRECTORY_DESKTOP, "desktop");
    case BaseDirectory::Template: return special(G_USER_DIRECTORY_TEMPLATES, "template");
    case BaseDirectory::Resource: {
      std::error_code ec;
      // The link /proc/self/exe names the running executable; its parent folder is returned.
      fs::path exe = fs::read_symlink("/proc/self/exe", ec);
      if (ec) return fail(fmt::format("the program's folder is not known: {}", ec.message()));
      return exe.parent_path();
    }
    case BaseDirectory::Temp: return fs::temp_directory_path();
    case BaseDirectory::AppConfig: return config / identifier();
    case BaseDirectory::AppData:
    // These go through app_data_dir, which takes its home from HOME or the user database and fails
    // without one, while the other folders of the program use GLib's home.
    case BaseDirectory::AppLocalData: return app_data_dir(identifier());
    case BaseDirectory::AppCache: return cache / identifier();
    case BaseDirectory::AppLog: {
      auto dir = app_data_dir(identifier());
      if (!dir) return dir;
      return *dir / "logs";
    }
    case BaseDirectory::Executable: return home() / ".local/bin";
    case BaseDirectory::Font: return data / "fonts";
    case BaseDirectory::Home: return home();
    case BaseDirectory::Runtime: {
      const char* v = std::getenv("XDG_RUNTIME_DIR");
      // The runtime folder has no fallback; without an absolute XDG_RUNTIME_DIR it fails.
      if (v && *v == '/') return fs::path(v);
      return fail("the runtime folder is not known on this desktop");
    }
  }
  // Reached only for numbers that no case above matches.
  return fail(fmt::format("unknown base directory {}", directory));
}

}  // namespace kelvane::shell_services

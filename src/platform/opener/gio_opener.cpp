// The opener on the Linux desktop: GIO's default handlers, the file manager's D-Bus interface for
// showing a file, and GLib's process start with an argument vector (never a shell).
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/opener/opener.h"

namespace kelvane::platform {
namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using FilePtr = std::unique_ptr<GFile, GObjectUnref>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;
using CharPtr = std::unique_ptr<char, GFree>;
using ContextPtr = std::unique_ptr<GAppLaunchContext, GObjectUnref>;
struct GStrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using EnvPtr = std::unique_ptr<gchar*, GStrvFree>;

std::mutex own_names_mutex;
std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

// What a started program gets: this process's environment without the variables set for its own use.
EnvPtr launch_environment() {
  gchar** env = g_get_environ();
  std::lock_guard lk(own_names_mutex);
  for (const auto& name : own_names()) env = g_environ_unsetenv(env, name.c_str());
  return EnvPtr(env);
}

// The same for programs that GIO starts for an address or a file type.
ContextPtr launch_context() {
  ContextPtr context(g_app_launch_context_new());
  std::lock_guard lk(own_names_mutex);
  for (const auto& name : own_names()) g_app_launch_context_unsetenv(context.get(), name.c_str());
  return context;
}

// How long the file manager may take to answer before we fall back to opening the folder.
constexpr int kFileManagerTimeoutMs = 3000;

Result<void> launch_default(const char* uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri, launch_context().get(), &raw)) return {};
  ErrorPtr error(raw);
  return fail(error ? error->message : "the desktop refused the address");
}

std::string uri_of(GFile* file) { return CharPtr(g_file_get_uri(file)).get(); }

// org.freedesktop.FileManager1 is what Nautilus, Dolphin, Nemo, Caja and Thunar offer for this.
bool show_in_file_manager(const std::vector<std::string>& uris) {
  GError* raw = nullptr;
  ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr bus_error(raw);
  if (!bus) return false;
  std::vector<const char*> list;
  for (const auto& u : uris) list.push_back(u.c_str());
  list.push_back(nullptr);
  raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", list.data(), ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs,
      nullptr, &raw);
  ErrorPtr call_error(raw);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

class GioOpener : public Opener {
 public:
  Result<void> open_uri(const std::string& uri) override { return launch_default(uri.c_str()); }

  Result<void> open_path(const std::string& path) override {
    FilePtr file(g_file_new_for_path(path.c_str()));
    return launch_default(uri_of(file.get()).c_str());
  }

  Result<void> reveal_path(const std::string& path) override { return reveal_paths({path}); }

  Result<void> reveal_paths(const std::vector<std::string>& paths) override {
    std::vector<std::string> uris;
    std::vector<std::string> folders;
    for (const auto& path : paths) {
      FilePtr file(g_file_new_for_path(path.c_str()));
      uris.push_back(uri_of(file.get()));
      FilePtr parent(g_file_get_parent(file.get()));
      std::string folder = uri_of(parent ? parent.get() : file.get());
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    if (uris.empty() || show_in_file_manager(uris)) return {};
    // Without a file manager service, each folder itself is the next best view.
    for (const auto& folder : folders)
      if (auto r = launch_default(folder.c_str()); !r) return r;
    return {};
  }

  Result<void> launch(const std::string& program, const std::vector<std::string>& args) override {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    GError* raw = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib detaches the child, so no zombie is left behind and its exit
    // is never observed.
    if (g_spawn_async(nullptr, argv.data(), launch_environment().get(), G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      &raw))
      return {};
    ErrorPtr error(raw);
    return fail(error ? error->message : "the program could not be started");
  }
};

}  // namespace

std::shared_ptr<Opener> make_system_opener() { return std::make_shared<GioOpener>(); }

void set_own_environment(const char* name, const char* value) {
  if (std::getenv(name)) return;
  setenv(name, value, 1);
  std::lock_guard lk(own_names_mutex);
  own_names().emplace_back(name);
}

}  // namespace kelvane::platform

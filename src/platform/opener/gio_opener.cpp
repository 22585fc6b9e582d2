// The opener on the Linux desktop: GIO's default handlers, the file manager's D-Bus interface for
// showing a file, and our own process start with an argument vector (never a shell). GIO and GLib
// would start each program by forking this whole process, whose size makes that costly; posix_spawn
// does not copy it.
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/opener/exec_line.h"
#include "platform/opener/opener.h"
#include "platform/opener/spawn.h"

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
struct GStrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using StrvPtr = std::unique_ptr<gchar*, GStrvFree>;
using AppPtr = std::unique_ptr<GAppInfo, GObjectUnref>;

std::mutex own_names_mutex;
std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

// What a started program gets: this process's environment without the variables set for its own use.
std::vector<std::string> launch_environment() {
  gchar** env = g_get_environ();
  {
    std::lock_guard lk(own_names_mutex);
    for (const auto& name : own_names()) env = g_environ_unsetenv(env, name.c_str());
  }
  StrvPtr kept(env);
  std::vector<std::string> out;
  for (gchar** e = kept.get(); *e; ++e) out.emplace_back(*e);
  return out;
}

// How long the file manager may take to answer before we fall back to opening the folder.
constexpr int kFileManagerTimeoutMs = 3000;

// The handler's Exec line as an argument vector for one address (see exec_line.h), filled in as GIO
// fills it: %c the handler's name, %i its icon option.
Result<std::vector<std::string>> handler_command(GAppInfo* app, const std::string& uri, const std::string& path) {
  const char* name = g_app_info_get_name(app);
  const std::string shown = name ? name : "the handler";
  const char* exec = g_app_info_get_commandline(app);
  if (!exec || !*exec) return fail(fmt::format("{} names no program to start", shown));
  FieldValues values{uri, path, name ? std::optional<std::string>(name) : std::nullopt, std::nullopt};
  if (GIcon* icon = g_app_info_get_icon(app))
    if (CharPtr text(g_icon_to_string(icon)); text) values.icon = text.get();
  auto argv = exec_arguments(exec, values);
  if (!argv) return fail(argv.error());
  if (argv->empty()) return fail(fmt::format("{} names no program to start", shown));
  return argv;
}

// The desktop's default handler for the address: the one for its scheme, or for a file's type.
Result<void> launch_default(const std::string& uri) {
  const char* scheme = g_uri_peek_scheme(uri.c_str());
  AppPtr app;
  std::string path;
  if (scheme && std::string_view(scheme) != "file") {
    app.reset(g_app_info_get_default_for_uri_scheme(scheme));
  }
  if (!app) {
    FilePtr file(g_file_new_for_uri(uri.c_str()));
    GError* raw = nullptr;
    app.reset(g_file_query_default_handler(file.get(), nullptr, &raw));
    ErrorPtr error(raw);
    if (!app) return fail(error ? error->message : "No application is registered as handling this file");
    if (CharPtr local(g_file_get_path(file.get())); local) path = local.get();
  }
  auto argv = handler_command(app.get(), uri, path);
  if (!argv) return fail(argv.error());
  return spawn_program(*argv, launch_environment());
}

std::string uri_of(GFile* file) { return CharPtr(g_file_get_uri(file)).get(); }

// Without an address or a socket of the session bus GLib would start a bus of its own (dbus-launch,
// a fork of this process); there is then no file manager to ask.
bool session_bus_known() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) return true;
  const char* runtime = g_get_user_runtime_dir();
  if (!runtime) return false;
  CharPtr socket(g_build_filename(runtime, "bus", nullptr));
  return g_file_test(socket.get(), G_FILE_TEST_EXISTS);
}

// org.freedesktop.FileManager1 is what Nautilus, Dolphin, Nemo, Caja and Thunar offer for this.
bool show_in_file_manager(const std::vector<std::string>& uris) {
  if (!session_bus_known()) return false;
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
 private:
  Result<void> checked_open_uri(const std::string& uri) override { return launch_default(uri); }

  Result<void> checked_open_path(const std::string& path) override {
    FilePtr file(g_file_new_for_path(path.c_str()));
    return launch_default(uri_of(file.get()));
  }

  Result<void> checked_reveal_path(const std::string& path) override { return checked_reveal_paths({path}); }

  Result<void> checked_reveal_paths(const std::vector<std::string>& paths) override {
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
      if (auto r = launch_default(folder); !r) return r;
    return {};
  }

  Result<void> checked_launch(const std::string& program, const std::vector<std::string>& args) override {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn_program(argv, launch_environment());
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

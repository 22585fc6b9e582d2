/*
 * Starts a private dbus-daemon from a generated config in a fresh /tmp folder, then
 * gnome-keyring-daemon on that bus with its home, data and runtime folders inside it. start
 * returns the first failure as text with the tail of the relevant log, and the constructor keeps
 * it in error_; empty means the keyring owns org.freedesktop.secrets. The destructor stops the
 * keyring, then the bus, and removes the folder.
 */
#include "support/secret_service.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "support/environment.h"
#include "support/eventually.h"


namespace kelvane::testing {

namespace fs = std::filesystem;

namespace {

// A session bus that only routes: no service folders, so a call to an absent name fails instead of
// starting the user's own daemon.
std::string bus_config(const fs::path& socket) {
  // The default policy lets any connection send anywhere, eavesdrop and own any name; EXTERNAL
  // checks the peer's user over the Unix socket.
  return fmt::format(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)",
                     socket.string());
}

// Starts `args` with this process's environment, `overrides` (NAME=value) in place of their names,
// standard input from `stdin_fd` (or /dev/null) and output into `log`.
pid_t spawn_with(std::vector<std::string> args, const std::vector<std::string>& overrides, const fs::path& log,
                 int stdin_fd = -1) {
  auto env = environment_with(overrides);
  auto argv = c_strings(args);
  auto envp = c_strings(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions apply in order, so standard error is duplicated from the log already opened on
  // standard output.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  // A spawn failure answers -1, which start reports as a daemon that did not start and end skips.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool name_has_owner(const std::string& address, const char* name) {
  GError* error = nullptr;
  // MESSAGE_BUS_CONNECTION makes the connection register with the bus, which it must do before the
  // bus routes its call.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  g_autoptr(GDBusConnection) bus =
      g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  g_clear_error(&error);
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply, "(b)", &owned);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  return owned;
}

void end(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Reset through the reference so a second end sends no signal.
  pid = -1;
}

std::string tail_of(const fs::path& log) {
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Keeps the last 1000 characters: a 2500-character log gives substr(1500).
  return text.substr(text.size() > 1000 ? text.size() - 1000 : 0);
}

}  // namespace

SecretServiceDaemon::SecretServiceDaemon() { error_ = start(); }

std::string SecretServiceDaemon::start() {
  char tmpl[] = "/tmp/kelvane-secrets-XXXXXX";
  if (!::mkdtemp(tmpl)) return "could not make a folder for the Secret Service";
  root_ = tmpl;
  for (auto* dir : {"home", "data", "run"}) fs::create_directories(root_ / dir);
  fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  auto socket = root_ / "bus";
  std::ofstream(root_ / "bus.conf") << bus_config(socket);
  address_ = "unix:path=" + socket.string();

  // --nofork keeps dbus-daemon as the spawned child, so end can signal and reap it.
  bus_ = spawn_with({"dbus-daemon", "--config-file=" + (root_ / "bus.conf").string(), "--nofork", "--nopidfile"}, {},
                    root_ / "bus.log");
  if (bus_ <= 0) return "could not start dbus-daemon (package dbus, see scripts/setup)";
  if (!eventually([&] { return fs::exists(socket); }))
    return "dbus-daemon did not listen: " + tail_of(root_ / "bus.log");

  // --unlock reads the login keyring's password from standard input and creates the keyring.
  int fds[2];
  // With O_CLOEXEC neither end is inherited except the read end dup2'd onto the keyring's standard
  // input, so closing the write end here ends its input.
  if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";  // the daemon must see the end of its input
  keyring_ = spawn_with({"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"},
                        {"DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + (root_ / "home").string(),
                         "XDG_DATA_HOME=" + (root_ / "data").string(), "XDG_RUNTIME_DIR=" + (root_ / "run").string()},
                        root_ / "keyring.log", fds[0]);
  ::close(fds[0]);
  // sizeof counts the terminating NUL, hence the - 1: only the password's characters are written.
  const char password[] = "kelvane-test";
  bool written = ::write(fds[1], password, sizeof password - 1) == static_cast<ssize_t>(sizeof password - 1);
  ::close(fds[1]);
  if (keyring_ <= 0 || !written) return "could not start gnome-keyring-daemon (package gnome-keyring, see scripts/setup)";
  // The name is owned once the secrets component is registered on the private bus.
  if (!eventually([&] { return name_has_owner(address_, "org.freedesktop.secrets"); }))
    return "gnome-keyring-daemon did not take the Secret Service's name: " + tail_of(root_ / "keyring.log");
  return {};
}

SecretServiceDaemon::~SecretServiceDaemon() {
  // The keyring stops while its bus still runs; end's waitpid reaps each child.
  end(keyring_);
  end(bus_);
  std::error_code ec;
  // root_ stays empty when mkdtemp failed, and then nothing is removed.
  if (!root_.empty()) fs::remove_all(root_, ec);
}

}  // namespace kelvane::testing

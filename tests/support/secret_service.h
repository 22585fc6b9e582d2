#pragma once
// A Secret Service of a test's own: a private D-Bus session bus (no service activation, so nothing
// else is started on it) with gnome-keyring-daemon's secrets component, its login keyring created
// unlocked in a throw-away HOME. Nothing it starts reaches the user's own keyring.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kelvane::testing {

class SecretServiceDaemon {
 public:
  // Starts both daemons and waits until the service owns its name; `error()` says why when not.
  SecretServiceDaemon();
  ~SecretServiceDaemon();
  SecretServiceDaemon(const SecretServiceDaemon&) = delete;
  SecretServiceDaemon& operator=(const SecretServiceDaemon&) = delete;

  const std::string& error() const { return error_; }
  // The address for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  std::string start();

  std::filesystem::path root_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
  std::string address_;
  std::string error_;
};

}  // namespace kelvane::testing

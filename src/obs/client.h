#pragma once
// The one OBS client of the process: the settings of the last connect, the live connection and the
// status the page sees.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/record.h"
#include "common/runtime.h"
#include "obs/client_error.h"
#include "obs/connection.h"
#include "shell/app_handle.h"

namespace kelvane::obs {

struct OBSConnectionStatus {
  bool is_connected = false;
  bool is_connecting = false;
  std::optional<std::string> last_error;
  std::optional<std::string> obs_version;
  std::optional<std::string> websocket_version;

  static constexpr auto kelvane_record() {
    return rec::record("OBSConnectionStatus", rec::field("is_connected", &OBSConnectionStatus::is_connected),
                       rec::field("is_connecting", &OBSConnectionStatus::is_connecting),
                       rec::field("last_error", &OBSConnectionStatus::last_error),
                       rec::field("obs_version", &OBSConnectionStatus::obs_version),
                       rec::field("websocket_version", &OBSConnectionStatus::websocket_version));
  }
};

struct OBSConnectionConfig {
  std::string host = "localhost";
  std::uint16_t port = 4455;
  std::optional<std::string> password;

  static constexpr auto kelvane_record() {
    return rec::record("OBSConnectionConfig", rec::field("host", &OBSConnectionConfig::host),
                       rec::field("port", &OBSConnectionConfig::port),
                       rec::field("password", &OBSConnectionConfig::password));
  }
};

class OBSWebSocketClient {
 public:
  std::string host = "localhost";
  std::uint16_t port = 4455;
  std::optional<std::string> password;
  AppHandle* app_handle = nullptr;  // the application outlives the client's every use
  std::shared_ptr<Connection> connection;
  bool is_connected = false;
  bool is_connecting = false;
  std::optional<std::string> last_error;
  std::optional<std::string> obs_version;
  std::optional<std::string> websocket_version;

  void set_app_handle(AppHandle& app) { app_handle = &app; }

  rt::Task<std::expected<void, OBSClientError>> connect(std::string host, std::uint16_t port, std::optional<std::string> password);
  rt::Task<void> disconnect();

  // Connected only while the connection is still alive: a session that ended is not reported as up.
  OBSConnectionStatus get_status() const;
  OBSConnectionConfig get_config() const { return {host, port, password}; }
  void emit_status_update() const;

  // Starts the listener task on the current connection (see listener.cpp).
  void start_event_listener();

  // The connection a request goes out on, or NotConnected.
  std::expected<std::shared_ptr<Connection>, OBSClientError> request_connection() const;
};

// GetVersion's two versions in the status forms: plain, and the version record's debug form.
struct VersionInfo {
  std::string obs_version;
  std::string websocket_version;
  std::string platform;
  std::vector<std::string> available_requests;
};
rt::Task<Result<VersionInfo>> get_version(std::shared_ptr<Connection> connection);

}  // namespace kelvane::obs

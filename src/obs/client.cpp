#include "obs/client.h"

#include <atomic>

#include "common/log.h"
#include "obs/listener.h"
#include "obs/protocol.h"
#include "obs/reply.h"

namespace kelvane::obs {

rt::Task<Result<VersionInfo>> get_version(std::shared_ptr<Connection> connection) {
  auto data = co_await connection->request("GetVersion");
  if (!data) co_return fail(data.error());
  auto version = read_reply<wire::GetVersion>(*data);
  if (!version) co_return fail(version.error());
  auto ws_v = parse_semver(version->obs_web_socket_version);
  if (!ws_v) co_return fail(ws_v.error());
  // Some builds report no three-part version ("30.1", "git-3f2a1c"): the status shows that text as
  // OBS wrote it rather than no version at all.
  VersionInfo info{version->obs_version, debug_form(*ws_v), version->platform.value.value_or(""), {}};
  if (auto obs_v = parse_semver(version->obs_version)) info.obs_version = plain_form(*obs_v);
  if (auto& names = version->available_requests.value)
    for (auto& name : *names)
      if (name.value) info.available_requests.push_back(std::move(*name.value));
  co_return info;
}

namespace {
// Attempt ids are unique over the process, so an attempt can never pass for a later client's.
std::atomic<std::uint64_t> g_attempts{0};
}  // namespace

void OBSWebSocketClient::cancel_attempt() {
  attempt_id_ = 0;
  if (attempt_stop_) attempt_stop_->cancel();
  attempt_stop_.reset();
  is_connecting = false;
}

OBSWebSocketClient::Attempt OBSWebSocketClient::begin_connect(std::string new_host, std::uint16_t new_port,
                                                              std::optional<std::string> new_password) {
  log::out("[OBS] Connecting to {}:{}", log::escape(new_host), new_port);
  attempt_id_ = ++g_attempts;
  Attempt attempt{attempt_id_, rt::CancellationToken()};
  attempt_stop_ = attempt.stop;
  is_connecting = true;
  last_error.reset();
  host = std::move(new_host);
  port = new_port;
  password = std::move(new_password);
  emit_status_update();
  return attempt;
}

OBSClientError OBSWebSocketClient::connect_failed(std::string reason) {
  std::string message = fmt::format("Failed to connect to OBS: {}", reason);
  log::out("[OBS] Connection failed: {}", message);
  if (message.find("authentication") != std::string::npos) log::out("[OBS] Hint: Check OBS WebSocket password settings");
  attempt_id_ = 0;
  attempt_stop_.reset();
  is_connecting = false;
  last_error = message;
  // A live connection stays up, while the settings are those of this attempt.
  emit_status_update();
  return OBSClientError::connection(std::move(message));
}

void OBSWebSocketClient::take_connection(std::shared_ptr<Connection> opened) {
  log::out("[OBS] Connected successfully");
  supersede_listeners();  // the old listener ends quietly: this connect reports the status
  // Requests still waiting on the old connection end now with "connection closed".
  if (connection) connection->close();
  connection = std::move(opened);
  // The versions were the old OBS's: this one's come with its own GetVersion answer, if any.
  obs_version.reset();
  websocket_version.reset();
}

void OBSWebSocketClient::finish_connect(const std::optional<VersionInfo>& version) {
  if (version) {
    obs_version = version->obs_version;
    websocket_version = version->websocket_version;
  }
  attempt_id_ = 0;
  attempt_stop_.reset();
  is_connected = true;
  is_connecting = false;
  emit_status_update();
  start_event_listener();
}

rt::Task<void> OBSWebSocketClient::disconnect() {
  log::out("[OBS] Disconnected");
  cancel_attempt();
  supersede_listeners();  // a stop we asked for: the status below reports it, not the listener
  // Requests under way share the connection: closing it ends each of them now with "connection
  // closed", where dropping our handle would leave them waiting for OBS or their time-out.
  if (connection) connection->close();
  connection.reset();
  is_connected = false;
  obs_version.reset();
  websocket_version.reset();
  emit_status_update();
  co_return;
}

OBSConnectionStatus OBSWebSocketClient::get_status() const {
  return OBSConnectionStatus{is_connected && connection && connection->is_open(), is_connecting, last_error,
                             obs_version, websocket_version};
}

void OBSWebSocketClient::emit_status_update() const {
  if (!app_handle) return;
  if (auto r = emit(*app_handle, "obs-status-update", get_status()); !r)
    log::err("[OBS] Failed to emit status update: {}", r.error());
}

std::expected<std::shared_ptr<Connection>, OBSClientError> OBSWebSocketClient::request_connection() const {
  if (!connection) return std::unexpected(OBSClientError::not_connected());
  return connection;
}

rt::Task<ObsResult<Json>> OBSWebSocketClient::call(std::string type, Json data, std::string failure,
                                                   std::optional<std::chrono::steady_clock::duration> limit) const {
  auto live = request_connection();
  if (!live) co_return std::unexpected(live.error());
  auto answer = co_await (*live)->request(std::move(type), std::move(data), limit);
  if (!answer) co_return std::unexpected(OBSClientError::request(failure, answer.error()));
  co_return std::move(*answer);
}

}  // namespace kelvane::obs

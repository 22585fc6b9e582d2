#pragma once
// The one OBS client of the process: the settings of the last connect, the live connection and the
// status the page sees.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "common/record.h"
#include "common/runtime.h"
#include "obs/client_error.h"
#include "obs/connection.h"
#include "obs/graph_sink.h"
#include "obs/records.h"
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

// What the OBS commands are registered with: the waits of the connections they open, and where the
// listener hands OBS's events to the graph (empty: the engine's own slot). Tests shorten the waits and
// record the graph's events.
struct OBSOptions {
  Timeouts timeouts;
  GraphSink graph_sink;
};

// GetVersion's two versions in the status forms: plain, and the version record's debug form.
struct VersionInfo {
  std::string obs_version;
  std::string websocket_version;
  std::string platform;
  std::vector<std::string> available_requests;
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
  OBSOptions options;  // those of the last connect command

  void set_app_handle(AppHandle& app) { app_handle = &app; }

  // A connect runs in steps under the slot's write lock, which it gives back while OBS answers (see
  // connect_obs_client): requests, status queries and a disconnect go on meanwhile.
  struct Attempt {
    std::uint64_t id = 0;
    rt::CancellationToken stop;  // cancelled when a disconnect ends the attempt
  };
  // Reports the start with the attempt's settings.
  Attempt begin_connect(std::string host, std::uint16_t port, std::optional<std::string> password);
  // Whether `attempt` is still the one under way: only that one changes the client.
  bool is_current(const Attempt& attempt) const { return attempt.id == attempt_id_; }
  // The attempt failed: reported, and a live connection stays.
  OBSClientError connect_failed(std::string reason);
  // The new connection is identified: the one held before closes now, ending the requests still waiting
  // on it, and new requests go out on this one. The versions are empty until its GetVersion answers.
  void take_connection(std::shared_ptr<Connection> opened);
  // GetVersion has answered (or failed, leaving the versions empty): connected.
  void finish_connect(const std::optional<VersionInfo>& version);
  // Closes any connection; a connect under way ends without changing anything.
  rt::Task<void> disconnect();
  // Ends the connect under way, if any, which then changes nothing.
  void cancel_attempt();

  // Connected only while the connection is still alive: a session that ended is not reported as up.
  OBSConnectionStatus get_status() const;
  OBSConnectionConfig get_config() const { return {host, port, password}; }
  void emit_status_update() const;

  // Starts the listener task on the current connection (see listener.cpp).
  void start_event_listener();

  // The connection a request goes out on, or NotConnected.
  std::expected<std::shared_ptr<Connection>, OBSClientError> request_connection() const;

  // The request operations. Each fails with NotConnected, sending nothing, when the client holds no
  // connection, and with Request carrying its own message around the connection's failure text.
  // Callers run them on a copy of the client (snapshot_obs_client), never under the slot's lock.

  // scenes, visibility and mute (scene_control.cpp)
  rt::Task<ObsResult<void>> switch_scene(std::string scene_name) const;
  rt::Task<ObsResult<bool>> get_input_mute(std::string input_name) const;
  rt::Task<ObsResult<void>> set_input_mute(std::string input_name, bool muted) const;
  rt::Task<ObsResult<void>> set_source_visibility(std::string scene_name, std::string source_name, bool visible) const;
  rt::Task<ObsResult<void>> toggle_source_visibility(std::string scene_name, std::string source_name) const;

  // outputs (outputs.cpp)
  rt::Task<ObsResult<void>> start_streaming() const;
  rt::Task<ObsResult<void>> stop_streaming() const;
  rt::Task<ObsResult<void>> start_recording() const;
  rt::Task<ObsResult<void>> stop_recording() const;
  rt::Task<ObsResult<void>> pause_recording() const;
  rt::Task<ObsResult<void>> resume_recording() const;
  rt::Task<ObsResult<void>> toggle_recording() const;
  rt::Task<ObsResult<void>> toggle_recording_pause() const;
  rt::Task<ObsResult<void>> start_virtual_cam() const;
  rt::Task<ObsResult<void>> stop_virtual_cam() const;
  rt::Task<ObsResult<void>> toggle_virtual_cam() const;
  rt::Task<ObsResult<bool>> get_virtual_cam_status() const;

  // listings (listings.cpp)
  rt::Task<ObsResult<std::vector<OBSSceneInfo>>> get_scene_list() const;
  // Every input but the audio-only capture kinds.
  rt::Task<ObsResult<std::vector<OBSInputInfo>>> get_visual_sources() const;
  // Every input OBS reports, or those of one kind.
  rt::Task<ObsResult<std::vector<OBSInputInfo>>> get_input_list(std::optional<std::string> input_kind) const;
  // GetInputList as OBS answers it, `failure` around a failed request.
  rt::Task<ObsResult<std::vector<OBSInput>>> list_inputs(std::optional<std::string> input_kind,
                                                         std::string failure) const;
  rt::Task<ObsResult<std::string>> get_current_program_scene() const;

  // screenshots (screenshots.cpp)
  // The folder "obs_screenshots" in the working directory, created when nothing is there.
  static ObsResult<std::string> get_screenshots_directory();
  // Asks OBS to write the image into `directory`; answers the file's path.
  rt::Task<ObsResult<std::string>> save_source_screenshot(std::string source_name, std::string image_format,
                                                          std::string directory) const;

  // One request on the connection; a failure becomes Request with "<failure>: <text>".
  rt::Task<ObsResult<Json>> call(std::string type, Json data, std::string failure,
                                 std::optional<std::chrono::steady_clock::duration> limit = std::nullopt) const;

 private:
  std::uint64_t attempt_id_ = 0;
  std::optional<rt::CancellationToken> attempt_stop_;
};

rt::Task<Result<VersionInfo>> get_version(std::shared_ptr<Connection> connection);

}  // namespace kelvane::obs

// Streaming, recording and the virtual camera: one request without data each. Whether it makes sense
// (starting a stream that runs) is for OBS to answer.
#include "common/log.h"
#include "obs/client.h"
#include "obs/reply.h"

namespace kelvane::obs {

namespace {

// Selects which check_field test applies to the required response field, if any.
enum class Field { None, Boolean, Text };

// One row per output request: the request type sent to OBS, the log line written on success, and
// the failure text used for both transport and response errors.
struct OutputRequest {
  const char* type;
  const char* done_line;
  const char* failure;
  // A response field that must be there; the value itself is not used.
  const char* field = nullptr;
  Field field_type = Field::None;
};

// These rows leave field and field_type unset, so any response data counts as success.
constexpr OutputRequest kStartStream{"StartStream", "[OBS] Streaming started", "Failed to start streaming"};
constexpr OutputRequest kStopStream{"StopStream", "[OBS] Streaming stopped", "Failed to stop streaming"};
constexpr OutputRequest kStartRecord{"StartRecord", "[OBS] Recording started", "Failed to start recording"};
// StopRecord must answer with a string outputPath. A missing or non-string one turns the stop into
// a failure even though OBS reported success.
constexpr OutputRequest kStopRecord{"StopRecord", "[OBS] Recording stopped", "Failed to stop recording", "outputPath",
                                    Field::Text};
constexpr OutputRequest kPauseRecord{"PauseRecord", "[OBS] Recording paused", "Failed to pause recording"};
constexpr OutputRequest kResumeRecord{"ResumeRecord", "[OBS] Recording resumed", "Failed to resume recording"};
// Toggle rows need outputActive to be a boolean for the call to succeed.
constexpr OutputRequest kToggleRecord{"ToggleRecord", "[OBS] Recording toggled", "Failed to toggle recording",
                                      "outputActive", Field::Boolean};
// obs-websocket documents no response for ToggleRecordPause and 5.1 sends none: an answer without
// `outputPaused` is a success, not a failure after the pause took effect.
constexpr OutputRequest kToggleRecordPause{"ToggleRecordPause", "[OBS] Recording pause toggled",
                                           "Failed to toggle pause recording"};
constexpr OutputRequest kStartVirtualCam{"StartVirtualCam", "[OBS] Virtual camera started",
                                         "Failed to start virtual camera"};
constexpr OutputRequest kStopVirtualCam{"StopVirtualCam", "[OBS] Virtual camera stopped", "Failed to stop virtual camera"};
constexpr OutputRequest kToggleVirtualCam{"ToggleVirtualCam", "[OBS] Virtual camera toggled",
                                          "Failed to toggle virtual camera", "outputActive", Field::Boolean};

// Field::None skips the check. Boolean and Text read the named field with reply_field, whose error
// names the missing field.
Result<void> check_field(const Json& answer, const OutputRequest& r) {
  switch (r.field_type) {
    case Field::None: return {};
    case Field::Boolean:
      if (auto v = reply_field<bool>(answer, r.field); !v) return fail(v.error());
      return {};
    case Field::Text:
      if (auto v = reply_field<std::string>(answer, r.field); !v) return fail(v.error());
      return {};
  }
  // Reached only by a value outside the three enumerators, which counts as a pass.
  return {};
}

// Sends the request with empty data, then applies the row's field check. The log line is written
// only after both succeed.
rt::Task<ObsResult<void>> send_output_request(const OBSWebSocketClient& client, const OutputRequest& r) {
  auto answer = co_await client.call(r.type, Json::object(), r.failure);
  if (!answer) co_return std::unexpected(answer.error());
  if (auto checked = check_field(*answer, r); !checked)
    co_return std::unexpected(OBSClientError::request(r.failure, checked.error()));
  log::out("{}", r.done_line);
  co_return ObsResult<void>{};
}

}  // namespace

// Each output method forwards to send_output_request with its row. The rows are namespace-scope
// constants, so the reference stays valid for the whole coroutine.
rt::Task<ObsResult<void>> OBSWebSocketClient::start_streaming() const { return send_output_request(*this, kStartStream); }
rt::Task<ObsResult<void>> OBSWebSocketClient::stop_streaming() const { return send_output_request(*this, kStopStream); }
rt::Task<ObsResult<void>> OBSWebSocketClient::start_recording() const { return send_output_request(*this, kStartRecord); }
rt::Task<ObsResult<void>> OBSWebSocketClient::stop_recording() const { return send_output_request(*this, kStopRecord); }
rt::Task<ObsResult<void>> OBSWebSocketClient::pause_recording() const { return send_output_request(*this, kPauseRecord); }
rt::Task<ObsResult<void>> OBSWebSocketClient::resume_recording() const {
  return send_output_request(*this, kResumeRecord);
}
rt::Task<ObsResult<void>> OBSWebSocketClient::toggle_recording() const {
  return send_output_request(*this, kToggleRecord);
}
rt::Task<ObsResult<void>> OBSWebSocketClient::toggle_recording_pause() const {
  return send_output_request(*this, kToggleRecordPause);
}
rt::Task<ObsResult<void>> OBSWebSocketClient::start_virtual_cam() const {
  return send_output_request(*this, kStartVirtualCam);
}
rt::Task<ObsResult<void>> OBSWebSocketClient::stop_virtual_cam() const {
  return send_output_request(*this, kStopVirtualCam);
}
rt::Task<ObsResult<void>> OBSWebSocketClient::toggle_virtual_cam() const {
  return send_output_request(*this, kToggleVirtualCam);
}

// Unlike the output rows, this request needs the value itself: outputActive must be a boolean, and
// it is what the caller receives.
rt::Task<ObsResult<bool>> OBSWebSocketClient::get_virtual_cam_status() const {
  const char* failure = "Failed to get virtual camera status";
  auto answer = co_await call("GetVirtualCamStatus", Json::object(), failure);
  if (!answer) co_return std::unexpected(answer.error());
  auto active = reply_field<bool>(*answer, "outputActive");
  if (!active) co_return std::unexpected(OBSClientError::request(failure, active.error()));
  log::out("[OBS] Virtual camera status: {}", *active);
  co_return *active;
}

}  // namespace kelvane::obs

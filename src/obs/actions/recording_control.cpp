// Starts, stops, pauses, resumes or toggles OBS's recording: one request per execution, never a
// status request first. The output path and settings are shown, not applied.
#include "obs/actions/obs_action.h"

namespace kelvane::obs::actions {
namespace {

constexpr std::string_view kRecordingControlTag = "[ObsRecordingControlActionNode]";

// One table row ties an action name to the client operation it calls and to its success and
// failure texts.
struct RecordingAction {
  std::string_view action;
  // A pointer to a const, no-argument member of the client that returns a task, so one call site
  // serves every row.
  rt::Task<obs::ObsResult<void>> (obs::OBSWebSocketClient::*operation)() const;
  const char* done_line;
  const char* failure;
};

using Client = obs::OBSWebSocketClient;
// Names must match exactly. Both toggles are single requests to OBS, not a status read followed by
// a set.
constexpr RecordingAction kActions[] = {
    {"Start", &Client::start_recording, "Successfully started recording", "Failed to start recording"},
    {"Stop", &Client::stop_recording, "Successfully stopped recording", "Failed to stop recording"},
    {"Pause", &Client::pause_recording, "Successfully paused recording", "Failed to pause recording"},
    {"Resume", &Client::resume_recording, "Successfully resumed recording", "Failed to resume recording"},
    {"Toggle Start/Stop", &Client::toggle_recording, "Successfully toggled recording", "Failed to toggle recording"},
    {"Toggle Pause/Resume", &Client::toggle_recording_pause, "Successfully toggled pause", "Failed to toggle pause"},
};

// Linear search over six rows; returns nullptr for any name not in the table.
const RecordingAction* find_action(std::string_view action) {
  for (const auto& a : kActions)
    if (a.action == action) return &a;
  return nullptr;
}

class ObsRecordingControlActionNode : public ObsActionNode {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    // Unlike the other action nodes, there is no default action: a missing setting fails below.
    const auto action = data_text(ctx.node, "action");
    const auto output_path = data_text(ctx.node, "outputPath");
    const auto settings = data_text(ctx.node, "settings");
    if (action.empty()) {
      log::out("{} Error: No action specified for recording control", kRecordingControlTag);
      co_return fail("No action specified");
    }
    log::out("{} Executing recording action: {}", kRecordingControlTag, log::escape(action));
    // Output path and settings are only logged; neither reaches the request.
    if (!output_path.empty()) log::out("  Output path: {}", log::escape(output_path));
    if (!settings.empty()) log::out("  Settings: {}", log::escape(settings));

    auto client = co_await obs::snapshot_obs_client();
    // The client is checked before the action lookup, so with OBS disconnected an unknown action
    // reports "not connected".
    if (!client) co_return obs_action_failed(kRecordingControlTag, "OBS client not connected");
    const auto* chosen = find_action(action);
    if (!chosen) co_return obs_action_failed(kRecordingControlTag, fmt::format("Unknown recording action: {}", action));
    // Calls the row's member through the snapshot copy of the client.
    auto r = co_await ((*client).*(chosen->operation))();
    // Prefixes the row's failure text, for example "Failed to pause recording: " followed by the
    // OBS error.
    if (!r) co_return obs_action_failed(kRecordingControlTag, fmt::format("{}: {}", chosen->failure, r.error().display()));
    log::out("{} {}", kRecordingControlTag, chosen->done_line);
    log::out("  Recording control action completed successfully");
    co_return obs_action_done(ctx);
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_obs_recording_control_action() {
  return std::make_shared<ObsRecordingControlActionNode>();
}

}  // namespace kelvane::obs::actions

// Starts, stops or toggles OBS's virtual camera; the action is compared in lower case.
#include "obs/actions/obs_action.h"
#include "obs/records.h"

namespace kelvane::obs::actions {
namespace {

// This kind's lines after the first are indented rather than tagged: "  {}".
constexpr std::string_view kVirtualCamIndent = " ";

class ObsVirtualCamControlActionNode : public ObsActionNode {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    // "toggle" is the fallback text handed to data_text, and the branch below accepts it.
    const auto action = data_text(ctx.node, "action", "toggle");
    log::out("[ObsVirtualCamControlActionNode] Virtual cam control action executed: {} (action: {})",
             log::escape(ctx.node.label()), log::escape(action));

    auto client = co_await obs::snapshot_obs_client();
    // This is checked before the action is validated, so an unknown action with no client reports
    // the missing client.
    if (!client) co_return obs_action_failed(kVirtualCamIndent, "OBS client not available");
    // "START" or "Stop" match here, while the log and failure texts keep the action as typed.
    const auto lower = obs::lower_case(action);
    obs::ObsResult<void> r;
    if (lower == "start") {
      log::out("  Starting OBS virtual camera...");
      r = co_await client->start_virtual_cam();
    } else if (lower == "stop") {
      log::out("  Stopping OBS virtual camera...");
      r = co_await client->stop_virtual_cam();
    } else if (lower == "toggle") {
      log::out("  Toggling OBS virtual camera...");
      r = co_await client->toggle_virtual_cam();
    } else {
      // No request goes out for an unknown action.
      co_return obs_action_failed(kVirtualCamIndent, fmt::format("Unknown virtual camera action: {}", action));
    }
    // The error's display text follows, so a Request error gives "Failed to execute virtual camera
    // action 'stop': Request error: <failure>: <text>".
    if (!r)
      co_return obs_action_failed(kVirtualCamIndent, fmt::format("Failed to execute virtual camera action '{}': {}", action,
                                                   r.error().display()));
    log::out("  Successfully executed virtual camera action: {}", log::escape(action));
    co_return obs_action_done(ctx);
  }
};

}  // namespace

// Each call builds a new node.
std::shared_ptr<NodeExecutor> make_obs_virtual_cam_control_action() {
  return std::make_shared<ObsVirtualCamControlActionNode>();
}

}  // namespace kelvane::obs::actions

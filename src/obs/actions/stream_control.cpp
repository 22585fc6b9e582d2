// Starts or stops streaming. The stream settings are shown, not applied.
#include "obs/actions/obs_action.h"

namespace kelvane::obs::actions {
namespace {

// Prefix of this node's log lines, also handed to obs_action_failed with each failure.
constexpr std::string_view kStreamControlTag = "[ObsStreamControlActionNode]";

class ObsStreamControlActionNode : public ObsActionNode {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto action = data_text(ctx.node, "action");
    const auto settings = data_text(ctx.node, "streamSettings");
    // An empty action fails here, before any client copy is taken or OBS is asked anything.
    if (action.empty()) {
      log::out("{} Error: No action provided for stream control", kStreamControlTag);
      co_return fail("No action specified");
    }
    log::out("{} Stream control action: {}", kStreamControlTag, log::escape(action));
    if (!settings.empty()) log::out("  Stream settings: {}", log::escape(settings));

    // A copy of the client, so no lock is held while OBS answers; it is empty before the first
    // connect command.
    auto client = co_await obs::snapshot_obs_client();
    if (!client) co_return obs_action_failed(kStreamControlTag, "OBS client not connected");
    // Matching is exact and case-sensitive, so "start" fails here. The client check comes first,
    // so an unknown action with no client reports the missing client.
    if (action != "Start" && action != "Stop")
      co_return obs_action_failed(kStreamControlTag, fmt::format("Unknown stream action: {}", action));
    const bool start = action == "Start";
    obs::ObsResult<void> r;
    if (start)
      r = co_await client->start_streaming();
    else
      r = co_await client->stop_streaming();
    // A copy holding no connection fails with NotConnected, which gives "Failed to start
    // streaming: Not connected to OBS".
    if (!r)
      co_return obs_action_failed(
          kStreamControlTag, fmt::format("Failed to {} streaming: {}", start ? "start" : "stop", r.error().display()));
    log::out("{} Successfully {} streaming", kStreamControlTag, start ? "started" : "stopped");
    log::out("  Stream control action completed successfully");
    co_return obs_action_done(ctx);
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_obs_stream_control_action() { return std::make_shared<ObsStreamControlActionNode>(); }

}  // namespace kelvane::obs::actions

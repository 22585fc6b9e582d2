// Shows, hides or toggles a source's item in a scene; the item is looked up anew every time.
#include "obs/actions/obs_action.h"

namespace kelvane::obs::actions {
namespace {

// Every log and failure line of this kind starts with this tag.
constexpr std::string_view kSourceVisibilityTag = "[ObsSourceVisibilityActionNode]";

class ObsSourceVisibilityActionNode : public ObsActionNode {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto source = data_text(ctx.node, "sourceName");
    const auto scene = data_text(ctx.node, "sceneName");
    // A missing action defaults to "Show". Source and scene have no defaults and are both required
    // below.
    const auto action = data_text(ctx.node, "action", "Show");
    if (source.empty()) {
      log::out("{} Error: No source name provided for source visibility control", kSourceVisibilityTag);
      co_return fail("No source specified");
    }
    // Both names are checked before the client snapshot, so no OBS request is made without them.
    if (scene.empty()) {
      log::out("{} Error: No scene name provided for source visibility control", kSourceVisibilityTag);
      co_return fail("No scene specified");
    }
    log::out("{} Controlling source visibility: {} in scene {} (action: {})", kSourceVisibilityTag, log::escape(source),
             log::escape(scene), log::escape(action));

    auto client = co_await obs::snapshot_obs_client();
    if (!client) co_return obs_action_failed(kSourceVisibilityTag, "OBS client not connected");
    // Assigned in each supported branch; the unknown-action branch returns before it is read.
    obs::ObsResult<void> r;
    // Show and Hide share one request, with the visibility flag taken from the action name;
    // matching is case-sensitive.
    if (action == "Show" || action == "Hide")
      r = co_await client->set_source_visibility(scene, source, action == "Show");
    else if (action == "Toggle")
      r = co_await client->toggle_source_visibility(scene, source);
    else
      co_return obs_action_failed(kSourceVisibilityTag,
                                  fmt::format("Unknown action '{}'. Supported actions: Show, Hide, Toggle", action));
    // The failure text names the action, the source and the scene together with OBS's error.
    if (!r)
      co_return obs_action_failed(kSourceVisibilityTag, fmt::format("Failed to execute '{}' action for source '{}' in scene '{}': {}",
                                                    action, source, scene, r.error().display()));
    log::out("{} Successfully executed '{}' action for source '{}' in scene '{}'", kSourceVisibilityTag, log::escape(action),
             log::escape(source), log::escape(scene));
    log::out("  Source visibility action completed successfully");
    // The success lines are logged before the trigger emission, whose failure still fails the
    // node.
    co_return obs_action_done(ctx);
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_obs_source_visibility_action() {
  return std::make_shared<ObsSourceVisibilityActionNode>();
}

}  // namespace kelvane::obs::actions

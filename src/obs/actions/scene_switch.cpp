// Switches OBS's program scene by name. The transition settings are shown, not applied: the request
// names only the scene.
#include "obs/actions/obs_action.h"

namespace kelvane::obs::actions {
namespace {

constexpr std::string_view kSceneSwitchTag = "[ObsSceneSwitchActionNode]";
// Used only in the log line when transitionDuration is missing; the request never carries a
// duration.
constexpr std::uint64_t kDefaultTransitionMs = 300;

// The text for a log line, `placeholder` when it is empty.
std::string shown_or(const std::string& text, std::string_view placeholder) {
  if (text.empty()) return std::string(placeholder);
  return log::escape(text);
}

class ObsSceneSwitchActionNode : public ObsActionNode {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto scene = data_text(ctx.node, "sceneName");
    const auto uuid = data_text(ctx.node, "sceneUuid");
    const auto transition = data_text(ctx.node, "transitionName");
    // A missing transitionDuration yields 300 ms in the log line.
    const auto duration = ctx.node.get_u64("transitionDuration").value_or(kDefaultTransitionMs);
    // A UUID alone passes this first check, so it can be logged before the stricter check below.
    if (scene.empty() && uuid.empty()) {
      log::out("{} Error: No scene name or UUID provided for scene switch", kSceneSwitchTag);
      co_return fail("No scene specified");
    }
    log::out("{} Switching to scene: {} (UUID: {})", kSceneSwitchTag, shown_or(scene, "Unknown"),
             shown_or(uuid, "Not specified"));
    if (!transition.empty()) log::out("  Using transition: {} (duration: {}ms)", log::escape(transition), duration);
    // The switch request needs a name, so a node with only sceneUuid fails here after its log
    // line.
    if (scene.empty()) co_return fail("Scene name is required for scene switching");

    auto client = co_await obs::snapshot_obs_client();
    if (!client) co_return obs_action_failed(kSceneSwitchTag, "OBS client not connected");
    // The scene is switched by name only; the transition name and duration are not sent.
    auto r = co_await client->switch_scene(scene);
    if (!r) co_return obs_action_failed(kSceneSwitchTag, fmt::format("Failed to switch to scene '{}': {}", scene, r.error().display()));
    log::out("{} Successfully switched to scene: {}", kSceneSwitchTag, log::escape(scene));
    log::out("  Scene switch action completed successfully");
    co_return obs_action_done(ctx);
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_obs_scene_switch_action() { return std::make_shared<ObsSceneSwitchActionNode>(); }

}  // namespace kelvane::obs::actions

// Plays a sound file in the background: the node answers at once and the graph goes on while it plays.
#include "common/log.h"
#include "common/text.h"
#include "graph/nodes/categories/actions/audio_playback.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/node_values.h"

namespace kelvane::graph::kinds {
namespace {

constexpr float kDefaultVolume = 0.5f;
constexpr double kMaxPercent = 100.0;

rt::Task<void> playback_task(AppHandle* app, std::string node_id, std::string file_path, float volume) {
  Result<void> played = fail("no sound player available");
  if (app->states().has<AudioPlayback>()) {
    auto player = app->states().shared<AudioPlayback>();
    if (player->play) played = co_await player->play(*app, std::move(node_id), std::move(file_path), volume);
  }
  if (!played) log::err("[AudioActionNode] Failed to play audio: {}", log::escape(played.error()));
}

class AudioActionNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    auto path = ctx.node.get_string("audioFilePath");
    if (!path) {
      log::out("[AudioActionNode] Audio output node has no file path set: {}", log::escape(ctx.node.label()));
      co_return NodeExecutionResult::Continue();
    }
    auto percent = data_number(ctx.node, "volume");
    // The player takes only fractions from 0 to 1; a percent outside 0 to 100 is refused here, before
    // the narrowing to a float could overflow.
    if (percent && !(*percent >= 0.0 && *percent <= kMaxPercent)) {
      log::err("[AudioActionNode] Failed to play audio: volume {}% is outside 0 to 100", text::f64(*percent));
      co_return NodeExecutionResult::Continue();
    }
    // Too many sounds stop the chain here, without an error line for each.
    if (!may_launch(ctx, "[AudioActionNode]")) co_return NodeExecutionResult::Stop();
    const float volume = percent ? static_cast<float>(*percent / kMaxPercent) : kDefaultVolume;
    log::out("[AudioActionNode] Playing audio file: {} at volume {}",
             log::escape(final_component(*path).value_or("Unknown file")), text::f32(volume));
    rt::spawn(playback_task(ctx.app_handle, ctx.node.id, *path, volume));
    co_return NodeExecutionResult::Continue();
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_audio_action() { return std::make_shared<AudioActionNode>(); }

}  // namespace kelvane::graph::kinds

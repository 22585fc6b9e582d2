#include <variant>

#include "graph/executor.h"
#include "graph/slots.h"
#include "obs/graph_sink.h"

namespace kelvane::obs {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

Result<void> send_to_processor(const graph::GraphProcessor& p, const OBSEvent& event) {
  return std::visit(
      Overloaded{
          [&](const event::StreamStateChanged& e) { return p.send_obs_stream_status_event(e.state, e.duration); },
          [&](const event::RecordStateChanged& e) {
            return p.send_obs_recording_state_event(e.state, e.file_path, e.duration);
          },
          [&](const event::VirtualCamStateChanged& e) { return p.send_obs_virtual_cam_state_event(e.active, e.state); },
          [&](const event::ScreenshotSaved& e) { return p.send_obs_screenshot_saved_event(e.file_path); },
          [&](const event::SceneChanged& e) { return p.send_obs_scene_changed_event(e.scene_name, e.scene_uuid); },
          [&](const event::SceneTransitionStarted& e) {
            return p.send_obs_scene_transition_started_event(e.transition_name, e.transition_uuid);
          },
          [&](const event::SceneTransitionEnded& e) {
            return p.send_obs_scene_transition_ended_event(e.transition_name, e.transition_uuid);
          },
          [&](const event::SourceVisibilityChanged& e) {
            return p.send_obs_source_visibility_event(e.source_name, e.source_uuid, e.scene_name, e.scene_uuid,
                                                      e.visible);
          },
          [&](const event::FilterEnableStateChanged& e) {
            return p.send_obs_filter_enable_state_event(e.source_name, e.filter_name, e.enabled);
          },
          [&](const event::MediaInputActionTriggered& e) {
            return p.send_obs_media_input_action_event(e.input_name, e.input_uuid, e.action);
          },
          [&](const event::InputMuteStateChanged& e) {
            return p.send_obs_input_mute_state_event(e.input_name, e.input_uuid, e.muted);
          },
          [&](const event::InputVolumeChanged& e) {
            return p.send_obs_input_volume_changed_event(e.input_name, e.input_uuid, e.volume);
          },
          // Profile, scene collection and studio mode changes have no graph event.
          [](const auto&) { return Result<void>{}; },
      },
      event);
}

// The GraphProcessor slot of the application, locked from the look-up until the sender returns.
GraphDelivery default_graph_sink(AppHandle& app, const OBSEvent& event, const std::function<void()>& before_send) {
  if (!app.states().has<graph::GraphProcessorSlot>()) return {GraphDelivery::Outcome::NoProcessor, {}};
  auto slot = app.states().shared<graph::GraphProcessorSlot>();
  auto guard = slot->lock();
  if (!guard) return {GraphDelivery::Outcome::SlotFailed, guard.error()};
  const auto& processor = **guard;
  if (!processor || !*processor) return {GraphDelivery::Outcome::NoProcessor, {}};
  before_send();
  if (auto r = send_to_processor(**processor, event); !r) return {GraphDelivery::Outcome::Failed, r.error()};
  return {GraphDelivery::Outcome::Sent, {}};
}

}  // namespace kelvane::obs

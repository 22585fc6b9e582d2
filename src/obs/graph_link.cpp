/*
 * Pairs each OBSEvent kind with the GraphProcessor call that raises its graph event and with the
 * log line used when that call fails, building both in one visit so they cannot drift apart.
 * send_to_processor and trigger_failure_line each rebuild this pair for a single record.
 * deliver_to_graph uses a caller's sink when one is given, and otherwise default_graph_sink, which
 * runs the caller's hook and sends while still holding the slot's lock.
 */
#include <functional>
#include <variant>

#include "graph/executor.h"
#include "graph/slots.h"
#include "obs/graph_sink.h"

namespace kelvane::obs {

namespace {

// Merges the lambdas into one callable whose overloads std::visit selects by alternative type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduction guide so Overloaded{...} takes its bases from the lambdas' types.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Each record's graph event: the listener's line when the sender refuses it, and the send itself, which
// refers to the record.
struct GraphEvent {
  // Must hold exactly one {} slot, because dispatch_event formats it at run time with the sender's
  // error as its only argument.
  const char* failure_line;
  // Captures the alternative by reference, so it must be called while the OBSEvent it came from is
  // still alive.
  std::function<Result<void>(const graph::GraphProcessor&)> send;
};

GraphEvent graph_event(const OBSEvent& event) {
  using P = graph::GraphProcessor;
  return std::visit(
      Overloaded{
          [](const event::StreamStateChanged& e) -> GraphEvent {
            // Each branch forwards the record's members in the sender's parameter order; here
            // state, then the optional duration unchanged.
            return {"[OBS] Failed to trigger stream status graph: {}",
                    [&e](const P& p) { return p.send_obs_stream_status_event(e.state, e.duration); }};
          },
          [](const event::RecordStateChanged& e) -> GraphEvent {
            return {"[OBS] Failed to trigger recording state graph: {}",
                    [&e](const P& p) { return p.send_obs_recording_state_event(e.state, e.file_path, e.duration); }};
          },
          [](const event::VirtualCamStateChanged& e) -> GraphEvent {
            return {"[OBS] Failed to trigger virtual cam state graph: {}",
                    [&e](const P& p) { return p.send_obs_virtual_cam_state_event(e.active, e.state); }};
          },
          [](const event::ScreenshotSaved& e) -> GraphEvent {
            return {"[OBS] Failed to trigger screenshot saved graph: {}",
                    [&e](const P& p) { return p.send_obs_screenshot_saved_event(e.file_path); }};
          },
          [](const event::SceneChanged& e) -> GraphEvent {
            return {"[OBS] Failed to trigger scene changed graph: {}",
                    [&e](const P& p) { return p.send_obs_scene_changed_event(e.scene_name, e.scene_uuid); }};
          },
          [](const event::SceneTransitionStarted& e) -> GraphEvent {
            return {"[OBS] Failed to trigger scene transition started graph: {}", [&e](const P& p) {
                      return p.send_obs_scene_transition_started_event(e.transition_name, e.transition_uuid);
                    }};
          },
          [](const event::SceneTransitionEnded& e) -> GraphEvent {
            return {"[OBS] Failed to trigger scene transition ended graph: {}", [&e](const P& p) {
                      return p.send_obs_scene_transition_ended_event(e.transition_name, e.transition_uuid);
                    }};
          },
          [](const event::SourceVisibilityChanged& e) -> GraphEvent {
            return {"[OBS] Failed to trigger source visibility graph: {}", [&e](const P& p) {
                      return p.send_obs_source_visibility_event(e.source_name, e.source_uuid, e.scene_name,
                                                                e.scene_uuid, e.visible);
                    }};
          },
          [](const event::FilterEnableStateChanged& e) -> GraphEvent {
            return {"[OBS] Failed to trigger filter enable state graph: {}", [&e](const P& p) {
                      return p.send_obs_filter_enable_state_event(e.source_name, e.filter_name, e.enabled);
                    }};
          },
          [](const event::MediaInputActionTriggered& e) -> GraphEvent {
            return {"[OBS] Failed to trigger media input action graph: {}", [&e](const P& p) {
                      return p.send_obs_media_input_action_event(e.input_name, e.input_uuid, e.action);
                    }};
          },
          [](const event::InputMuteStateChanged& e) -> GraphEvent {
            return {"[OBS] Failed to trigger input mute state graph: {}",
                    [&e](const P& p) { return p.send_obs_input_mute_state_event(e.input_name, e.input_uuid, e.muted); }};
          },
          [](const event::InputVolumeChanged& e) -> GraphEvent {
            return {"[OBS] Failed to trigger input volume changed graph: {}", [&e](const P& p) {
                      return p.send_obs_input_volume_changed_event(e.input_name, e.input_uuid, e.volume);
                    }};
          },
          // Replay buffer, input, profile, scene collection and studio mode changes have no graph event.
          [](const auto&) -> GraphEvent {
            // Also catches any alternative without a branch above, so such a kind compiles, sends
            // nothing and is reported as Sent.
            return {"[OBS] Failed to trigger graph: {}", [](const P&) { return Result<void>{}; }};
          },
      },
      event);
}

}  // namespace

// Builds the pair and calls the send at once, while `event` is still alive.
Result<void> send_to_processor(const graph::GraphProcessor& p, const OBSEvent& event) { return graph_event(event).send(p); }

const char* trigger_failure_line(const OBSEvent& event) { return graph_event(event).failure_line; }

// The GraphProcessor slot of the application, locked from the look-up until the sender returns.
GraphDelivery default_graph_sink(AppHandle& app, const OBSEvent& event, const std::function<void()>& before_send) {
  // Checked before shared(), so a program whose states lack the slot reports NoProcessor.
  if (!app.states().has<graph::GraphProcessorSlot>()) return {GraphDelivery::Outcome::NoProcessor, {}};
  auto slot = app.states().shared<graph::GraphProcessorSlot>();
  auto guard = slot->lock();
  // A lock that cannot be taken ends the call with SlotFailed and its error text; nothing is sent
  // and before_send does not run.
  if (!guard) return {GraphDelivery::Outcome::SlotFailed, guard.error()};
  const auto& processor = **guard;
  // Both the slot's content and what it points to must be set; if either is empty the result is
  // NoProcessor.
  if (!processor || !*processor) return {GraphDelivery::Outcome::NoProcessor, {}};
  // Runs under the lock once a processor is known, so the hook's log line appears only when a send
  // is actually attempted.
  before_send();
  if (auto r = send_to_processor(**processor, event); !r) return {GraphDelivery::Outcome::Failed, r.error()};
  return {GraphDelivery::Outcome::Sent, {}};
}

GraphDelivery deliver_to_graph(const GraphSink& sink, AppHandle& app, const OBSEvent& event,
                               const std::function<void()>& before_send) {
  // An empty sink selects the built-in slot path; a non-empty one replaces it entirely, including
  // the call to before_send.
  if (!sink) return default_graph_sink(app, event, before_send);
  return sink(app, event, before_send);
}

}  // namespace kelvane::obs

// The twelve OBS variants: each writes the event and a time stamp into the matched nodes, tells the page
// (all but the virtual camera), and awaits the node. Source visibility filters while collecting.
#include <cmath>

#include <fmt/format.h>

#include "common/log.h"
#include "common/text.h"
#include "graph/event_handlers/handlers.h"
#include "graph/event_handlers/node_writes.h"
#include "graph/event_handlers/patterns.h"

namespace kelvane::graph {
namespace {

using log::escape;
using trigger_writes::opt_json;

// `what` names the variant in the found, failed-emit and none lines.
CommonTrigger obs_trigger(std::string kind, std::string what, std::string event) {
  // Fills the fields every OBS variant shares. Each factory then adds handling_line, write_data
  // and payload_keys, and where needed a filter or updated_line. what is copied into each lambda,
  // so the trigger does not depend on this call's arguments.
  CommonTrigger t;
  t.kind = std::move(kind);
  t.event = std::move(event);
  t.found_line = [what](const std::string& instance_id, const GraphNode& n) {
    return fmt::format("[GraphProcessor] Found matching OBS {} node: {} in instance: {}", what, n.id, instance_id);
  };
  t.failed_emit_line = [what](const std::string& error) {
    return fmt::format("[GraphProcessor] Failed to emit OBS {} trigger event: {}", what, error);
  };
  // Built once here, unlike the found and failed-emit lines, which are formatted per call.
  t.none_line = fmt::format("[GraphProcessor] No active OBS {} nodes found to trigger", what);
  return t;
}

// Every OBS write ends with this stamp, so lastUpdate always shows the time of the latest matching
// event.
void stamp(GraphNode& n) { n.set_data_value("lastUpdate", text::rfc3339_now()); }


// For the variants whose node keeps the event under the same keys the page is sent.
void mirror(CommonTrigger& t, OJson fields) {
  // The lambda holds its own copy of fields, so every matched node gets the same values, converted
  // to the node's Json type one key at a time.
  t.write_data = [fields](GraphNode& n) {
    for (const auto& [key, value] : fields.items()) n.set_data_value(key, Json(value));
    stamp(n);
  };
  // The same object becomes the payload, so node data and what the page receives share keys and
  // values.
  t.payload_keys = std::move(fields);
}

CommonTrigger stream_status_trigger(GraphEvent::ObsStreamStatus e) {
  auto t = obs_trigger("obs-stream-state-trigger", "stream status", "graph_obs_stream_status_triggered");
  t.handling_line = fmt::format("[GraphProcessor] Handling OBS stream status event: {}", escape(e.state));
  // The event is captured by value, because the trigger and its lambdas outlive this factory call.
  t.write_data = [e](GraphNode& n) {
    n.set_data_value("streamState", e.state);
    // A missing duration leaves any older streamDuration in place in the node, while the payload
    // below sends null.
    if (e.duration) n.set_data_value("streamDuration", *e.duration);
    stamp(n);
  };
  // Overrides the default update line to show the new state.
  t.updated_line = [e](const GraphNode& n) {
    return fmt::format("[GraphProcessor] Updated OBS stream status node {} with state: {}", n.id, escape(e.state));
  };
  t.payload_keys = {{"state", e.state}, {"duration", opt_json(e.duration)}};
  return t;
}

CommonTrigger scene_changed_trigger(GraphEvent::ObsSceneChanged e) {
  auto t = obs_trigger("obs-scene-changed-trigger", "scene changed", "graph_obs_scene_changed_triggered");
  t.handling_line = fmt::format("[GraphProcessor] Handling OBS scene changed event: {} ({})", escape(e.scene_name),
                                escape(e.scene_uuid));
  // Example: the node holds "Intro" and the event is "Main", so previousSceneName becomes "Intro".
  // A second "Main" event leaves it at "Intro". An empty or missing old name writes nothing.
  t.write_data = [e](GraphNode& n) {
    // The scene-exited mode compares against the last different scene this node saw.
    if (auto before = n.get_string("sceneName"); before && !before->empty() && *before != e.scene_name)
      n.set_data_value("previousSceneName", *before);
    n.set_data_value("sceneName", e.scene_name);
    n.set_data_value("sceneUuid", e.scene_uuid);
    stamp(n);
  };
  t.payload_keys = {{"sceneName", e.scene_name}, {"sceneUuid", e.scene_uuid}};
  return t;
}

CommonTrigger source_visibility_trigger(GraphEvent::ObsSourceVisibility e) {
  auto t = obs_trigger("obs-source-visibility-trigger", "source visibility", "graph_obs_source_visibility_triggered");
  t.handling_line = fmt::format("[GraphProcessor] Handling OBS source visibility event: {} in {} = {}",
                                escape(e.source_name), escape(e.scene_name), e.visible);
  t.found_line = nullptr;  // the filter prints its own lines
  // An empty targetSourceName or targetSceneName matches any source or scene. A triggerOn other
  // than "Show" or "Hide", including the default "Any", accepts both states. Example: target "Cam"
  // with triggerOn "Show" skips a hide event for "Cam".
  t.filter = [e](const GraphNode& n) {
    const auto source = n.get_string("targetSourceName").value_or("");
    const auto scene = n.get_string("targetSceneName").value_or("");
    const auto trigger_on = n.get_string("triggerOn").value_or("Any");
    if (!source.empty() && source != e.source_name) {
      log::out("[GraphProcessor] Skipping node {} - source filter mismatch: '{}' != '{}'", log::escape(n.id),
               escape(source), escape(e.source_name));
      return false;
    }
    if (!scene.empty() && scene != e.scene_name) {
      log::out("[GraphProcessor] Skipping node {} - scene filter mismatch: '{}' != '{}'", log::escape(n.id),
               escape(scene), escape(e.scene_name));
      return false;
    }
    if (trigger_on == "Show" && !e.visible) {
      log::out("[GraphProcessor] Skipping node {} - trigger on 'Show' but source is hidden", log::escape(n.id));
      return false;
    }
    if (trigger_on == "Hide" && e.visible) {
      log::out("[GraphProcessor] Skipping node {} - trigger on 'Hide' but source is visible", log::escape(n.id));
      return false;
    }
    log::out("[GraphProcessor] Node {} passed all filters (source: '{}', scene: '{}', triggerOn: '{}') - will trigger",
             log::escape(n.id), source.empty() ? "any" : escape(source), scene.empty() ? "any" : escape(scene),
             escape(trigger_on));
    return true;
  };
  // Sets write_data and payload_keys after the filter; the node keeps visible as a boolean.
  mirror(t, {{"sourceName", e.source_name},
             {"sourceUuid", e.source_uuid},
             {"sceneName", e.scene_name},
             {"sceneUuid", e.scene_uuid},
             {"visible", e.visible}});
  return t;
}

CommonTrigger recording_state_trigger(GraphEvent::ObsRecordingState e) {
  auto t = obs_trigger("obs-recording-state-trigger", "recording state", "graph_obs_recording_state_triggered");
  t.handling_line = fmt::format("[GraphProcessor] Handling OBS recording state event: {} (path: {})", escape(e.state),
                                text::debug_opt_str(e.file_path));
  // Optional fields are written only when present, so an earlier filePath or duration stays in the
  // node.
  t.write_data = [e](GraphNode& n) {
    n.set_data_value("recordingState", e.state);
    if (e.file_path) n.set_data_value("filePath", *e.file_path);
    if (e.duration) n.set_data_value("recordingDuration", *e.duration);
    stamp(n);
  };
  t.payload_keys = {{"state", e.state}, {"filePath", opt_json(e.file_path)}, {"duration", opt_json(e.duration)}};
  return t;
}

// what is copied rather than moved into obs_trigger, because handling_line still needs it.
CommonTrigger transition_trigger(std::string kind, std::string what, std::string event, std::string name,
                                 std::string uuid) {
  auto t = obs_trigger(std::move(kind), what, std::move(event));
  t.handling_line = fmt::format("[GraphProcessor] Handling OBS {} event: {}", what, escape(name));
  // Shared by the started and ended variants; only the kind, label and event name differ.
  mirror(t, {{"transitionName", name}, {"transitionUuid", uuid}});
  return t;
}

CommonTrigger filter_enable_trigger(GraphEvent::ObsFilterEnableState e) {
  auto t = obs_trigger("obs-filter-enable-state-trigger", "filter enable state",
                       "graph_obs_filter_enable_state_triggered");
  t.handling_line = fmt::format("[GraphProcessor] Handling OBS filter enable state event: {} -> {} = {}",
                                escape(e.source_name), escape(e.filter_name), e.enabled);
  mirror(t, {{"sourceName", e.source_name}, {"filterName", e.filter_name}, {"enabled", e.enabled}});
  return t;
}

CommonTrigger media_input_trigger(GraphEvent::ObsMediaInputAction e) {
  auto t = obs_trigger("obs-media-input-action-trigger", "media input action",
                       "graph_obs_media_input_action_triggered");
  t.handling_line = fmt::format("[GraphProcessor] Handling OBS media input action event: {} -> {}",
                                escape(e.input_name), escape(e.action));
  mirror(t, {{"inputName", e.input_name}, {"inputUuid", e.input_uuid}, {"action", e.action}});
  return t;
}

CommonTrigger input_mute_trigger(GraphEvent::ObsInputMuteState e) {
  auto t = obs_trigger("obs-audio-state-trigger", "input mute state", "graph_obs_input_mute_state_triggered");
  t.handling_line = fmt::format("[GraphProcessor] Handling OBS input mute state event: {} = {}", escape(e.input_name),
                                e.muted);
  mirror(t, {{"inputName", e.input_name}, {"inputUuid", e.input_uuid}, {"muted", e.muted}});
  return t;
}

CommonTrigger input_volume_trigger(GraphEvent::ObsInputVolumeChanged e) {
  auto t = obs_trigger("obs-input-volume-changed-trigger", "input volume changed",
                       "graph_obs_input_volume_changed_triggered");
  t.handling_line = fmt::format("[GraphProcessor] Handling OBS input volume changed event: {} = {}",
                                escape(e.input_name), text::f64(e.volume));
  // Computed once for both lambdas. NaN and infinity have no JSON form, so the node gets 0 and the
  // payload gets null.
  const bool finite = std::isfinite(e.volume);
  t.write_data = [e, finite](GraphNode& n) {
    n.set_data_value("inputName", e.input_name);
    n.set_data_value("inputUuid", e.input_uuid);
    n.set_data_value("volume", finite ? Json(e.volume) : Json(0));
    stamp(n);
  };
  t.payload_keys = {
      {"inputName", e.input_name}, {"inputUuid", e.input_uuid}, {"volume", finite ? OJson(e.volume) : OJson(nullptr)}};
  return t;
}

CommonTrigger virtual_cam_trigger(GraphEvent::ObsVirtualCamState e) {
  // Leaves payload_keys unset and the event name empty. failed_emit_line is cleared, since this
  // variant sends nothing that could fail.
  auto t = obs_trigger("obs-virtual-cam-state-trigger", "virtual cam state", "");
  t.failed_emit_line = nullptr;
  t.handling_line = fmt::format("[GraphProcessor] Handling OBS virtual cam state event: {} ({})", escape(e.state),
                                e.active);
  t.write_data = [e](GraphNode& n) {
    n.set_data_value("active", e.active);
    n.set_data_value("state", e.state);
    stamp(n);
  };
  // Adds the active flag to the default update line, so both fields written above appear in it.
  t.updated_line = [e](const GraphNode& n) {
    return fmt::format("[GraphProcessor] Updated OBS virtual cam state node {} with state: {} ({})", n.id,
                       escape(e.state), e.active);
  };
  return t;
}

CommonTrigger screenshot_trigger(GraphEvent::ObsScreenshotSaved e) {
  auto t = obs_trigger("obs-screenshot-saved-trigger", "screenshot saved", "graph_obs_screenshot_saved_triggered");
  t.handling_line = fmt::format("[GraphProcessor] Handling OBS screenshot saved event: {}", escape(e.file_path));
  // mirror is called before updated_line is set, and updated_line replaces only the log text, not
  // the write.
  mirror(t, {{"filePath", e.file_path}});
  t.updated_line = [e](const GraphNode& n) {
    return fmt::format("[GraphProcessor] Updated OBS screenshot saved node {} with file path: {}", n.id,
                       escape(e.file_path));
  };
  return t;
}

}  // namespace

// These overloads are plain functions, not coroutines, returning run_common_trigger's task. The
// event is moved into the trigger's lambdas, so the task owns everything it needs.
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsStreamStatus e) {
  return run_common_trigger(std::move(p), stream_status_trigger(std::move(e)));
}
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsSceneChanged e) {
  return run_common_trigger(std::move(p), scene_changed_trigger(std::move(e)));
}
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsSourceVisibility e) {
  return run_common_trigger(std::move(p), source_visibility_trigger(std::move(e)));
}
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsRecordingState e) {
  return run_common_trigger(std::move(p), recording_state_trigger(std::move(e)));
}
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsSceneTransitionStarted e) {
  // The transition name and uuid are moved out of e, which is not used after this.
  return run_common_trigger(std::move(p),
                            transition_trigger("obs-scene-transition-started-trigger", "scene transition started",
                                               "graph_obs_scene_transition_started_triggered",
                                               std::move(e.transition_name), std::move(e.transition_uuid)));
}
// Identical to the started variant except for its kind, label and emitted event name.
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsSceneTransitionEnded e) {
  return run_common_trigger(std::move(p),
                            transition_trigger("obs-scene-transition-ended-trigger", "scene transition ended",
                                               "graph_obs_scene_transition_ended_triggered",
                                               std::move(e.transition_name), std::move(e.transition_uuid)));
}
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsFilterEnableState e) {
  return run_common_trigger(std::move(p), filter_enable_trigger(std::move(e)));
}
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsMediaInputAction e) {
  return run_common_trigger(std::move(p), media_input_trigger(std::move(e)));
}
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsInputMuteState e) {
  return run_common_trigger(std::move(p), input_mute_trigger(std::move(e)));
}
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsInputVolumeChanged e) {
  return run_common_trigger(std::move(p), input_volume_trigger(std::move(e)));
}
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsVirtualCamState e) {
  return run_common_trigger(std::move(p), virtual_cam_trigger(std::move(e)));
}
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsScreenshotSaved e) {
  return run_common_trigger(std::move(p), screenshot_trigger(std::move(e)));
}

}  // namespace kelvane::graph

// Commands that inject an OBS event into the graph engine as if OBS had reported it. They need no
// OBS connection and answer once the event is queued.
#include <fmt/format.h>

#include <array>
#include <tuple>

#include "common/log.h"
#include "common/text.h"
#include "graph/slots.h"
#include "obs/commands.h"
#include "obs/graph_sink.h"
#include "shell/command_args.h"

namespace kelvane::obs {

namespace {

// The slot is held only to test it and copy the processor, so the line and the send never wait on
// the listener or the graph commands.
CommandResult send_from_command(const CommandContext& ctx, const std::string& line, const OBSEvent& event) {
  // Any error from copy_processor becomes the command's failure, and nothing is logged or sent.
  auto processor = graph::copy_processor(*ctx.state<graph::GraphProcessorSlot>());
  if (!processor) return fail(processor.error());
  // Logged before the send, so the line appears even when the sender then refuses.
  log::line(log::Stream::Out, line);
  // Every record kind built in this file has a real sender, so this call always reaches the
  // processor.
  if (auto r = send_to_processor(**processor, event); !r) return fail(r.error());
  return done();
}

// One command: its arguments become the record's fields in declared order; `line` prints the record.
template <class Record, class... T, class Line>
rt::Task<CommandResult> trigger(CommandContext ctx, std::array<std::string_view, sizeof...(T)> keys, Line line) {
  // The array's length is sizeof...(T), so keys and types pair by position: keys[0] is read as the
  // first type, and so on.
  auto args = read_args<T...>(ctx, keys);
  // A bad argument ends the command with read_args's error before any record exists.
  if (!args) co_return fail(args.error());
  // Builds the record positionally from the tuple, so T... must follow Record's declared member
  // order; for example, the source visibility keys sourceName, sourceUuid, sceneName, sceneUuid
  // and visible fill source_name through visible.
  auto record = std::make_from_tuple<Record>(std::move(*args));
  // The same record feeds both the printed line and the send, so the two always show identical
  // values.
  co_return send_from_command(ctx, line(record), record);
}

rt::Task<CommandResult> trigger_obs_stream_status_graph(CommandContext ctx) {
  return trigger<event::StreamStateChanged, std::string, std::optional<std::uint64_t>>(
      ctx, {"state", "duration"},
      [](const auto& e) { return fmt::format("[OBSGraph] Triggering stream status nodes: {}", log::escape(e.state)); });
}

rt::Task<CommandResult> trigger_obs_scene_changed_graph(CommandContext ctx) {
  // The line shows the name and then the uuid in parentheses, both escaped.
  return trigger<event::SceneChanged, std::string, std::string>(ctx, {"sceneName", "sceneUuid"}, [](const auto& e) {
    return fmt::format("[OBSGraph] Triggering scene changed nodes: {} ({})", log::escape(e.scene_name),
                       log::escape(e.scene_uuid));
  });
}

rt::Task<CommandResult> trigger_obs_source_visibility_graph(CommandContext ctx) {
  // Five keys in record order; the printed line leaves out both uuids.
  return trigger<event::SourceVisibilityChanged, std::string, std::string, std::string, std::string, bool>(
      ctx, {"sourceName", "sourceUuid", "sceneName", "sceneUuid", "visible"}, [](const auto& e) {
        return fmt::format("[OBSGraph] Triggering source visibility nodes: {} in {} = {}", log::escape(e.source_name),
                           log::escape(e.scene_name), e.visible);
      });
}

rt::Task<CommandResult> trigger_obs_recording_state_graph(CommandContext ctx) {
  // Both trailing arguments are optional like the record's members; the line shows state and path
  // but not duration.
  return trigger<event::RecordStateChanged, std::string, std::optional<std::string>, std::optional<std::uint64_t>>(
      ctx, {"state", "filePath", "duration"}, [](const auto& e) {
        return fmt::format("[OBSGraph] Triggering recording state nodes: {} (path: {})", log::escape(e.state),
                           text::debug_opt_str(e.file_path));
      });
}

rt::Task<CommandResult> trigger_obs_scene_transition_started_graph(CommandContext ctx) {
  // The uuid is read and sent but not printed.
  return trigger<event::SceneTransitionStarted, std::string, std::string>(
      ctx, {"transitionName", "transitionUuid"}, [](const auto& e) {
        return fmt::format("[OBSGraph] Triggering scene transition started nodes: {}", log::escape(e.transition_name));
      });
}

rt::Task<CommandResult> trigger_obs_scene_transition_ended_graph(CommandContext ctx) {
  return trigger<event::SceneTransitionEnded, std::string, std::string>(
      ctx, {"transitionName", "transitionUuid"}, [](const auto& e) {
        return fmt::format("[OBSGraph] Triggering scene transition ended nodes: {}", log::escape(e.transition_name));
      });
}

rt::Task<CommandResult> trigger_obs_filter_enable_state_graph(CommandContext ctx) {
  // fmt prints `enabled` as true or false.
  return trigger<event::FilterEnableStateChanged, std::string, std::string, bool>(
      ctx, {"sourceName", "filterName", "enabled"}, [](const auto& e) {
        return fmt::format("[OBSGraph] Triggering filter enable state nodes: {} -> {} = {}", log::escape(e.source_name),
                           log::escape(e.filter_name), e.enabled);
      });
}

rt::Task<CommandResult> trigger_obs_media_input_action_graph(CommandContext ctx) {
  // `action` is sent as given, with no check against known action names.
  return trigger<event::MediaInputActionTriggered, std::string, std::string, std::string>(
      ctx, {"inputName", "inputUuid", "action"}, [](const auto& e) {
        return fmt::format("[OBSGraph] Triggering media input action nodes: {} -> {}", log::escape(e.input_name),
                           log::escape(e.action));
      });
}

rt::Task<CommandResult> trigger_obs_input_mute_state_graph(CommandContext ctx) {
  return trigger<event::InputMuteStateChanged, std::string, std::string, bool>(
      ctx, {"inputName", "inputUuid", "muted"}, [](const auto& e) {
        return fmt::format("[OBSGraph] Triggering input mute state nodes: {} = {}", log::escape(e.input_name), e.muted);
      });
}

rt::Task<CommandResult> trigger_obs_input_volume_changed_graph(CommandContext ctx) {
  return trigger<event::InputVolumeChanged, std::string, std::string, double>(
      ctx, {"inputName", "inputUuid", "volume"}, [](const auto& e) {
        // The volume is formatted by text::f64 rather than by fmt's default for double.
        return fmt::format("[OBSGraph] Triggering input volume changed nodes: {} = {}", log::escape(e.input_name),
                           text::f64(e.volume));
      });
}

}  // namespace

// Registers ten commands, one per trigger above; VirtualCamStateChanged and ScreenshotSaved have
// senders but no command here.
void register_graph_trigger_commands(CommandTable& table) {
  table.add("trigger_obs_stream_status_graph", trigger_obs_stream_status_graph);
  table.add("trigger_obs_scene_changed_graph", trigger_obs_scene_changed_graph);
  table.add("trigger_obs_source_visibility_graph", trigger_obs_source_visibility_graph);
  table.add("trigger_obs_recording_state_graph", trigger_obs_recording_state_graph);
  table.add("trigger_obs_scene_transition_started_graph", trigger_obs_scene_transition_started_graph);
  table.add("trigger_obs_scene_transition_ended_graph", trigger_obs_scene_transition_ended_graph);
  table.add("trigger_obs_filter_enable_state_graph", trigger_obs_filter_enable_state_graph);
  table.add("trigger_obs_media_input_action_graph", trigger_obs_media_input_action_graph);
  table.add("trigger_obs_input_mute_state_graph", trigger_obs_input_mute_state_graph);
  table.add("trigger_obs_input_volume_changed_graph", trigger_obs_input_volume_changed_graph);
}

}  // namespace kelvane::obs

// The typed sends into the processor's event channel. A send never waits; it fails only once the
// event loop has ended.
#include <fmt/format.h>

#include "common/clock.h"
#include "graph/executor.h"

namespace kelvane::graph {


// Wraps the alternative in a GraphEvent and hands it to the sender. On failure, the sender's error
// goes into the template's "{}", and fmt::runtime allows that template to be a runtime string.
// Every typed send below differs only in the alternative it builds and the event its message
// names.
Result<void> GraphProcessor::send(GraphEvent::Variant event, std::string_view error_template) const {
  auto r = event_sender_->send(GraphEvent{std::move(event)});
  if (!r) return fail(fmt::format(fmt::runtime(error_template), r.error()));
  return {};
}

// The hotkey id is taken by value and moved into the event.
Result<void> GraphProcessor::send_mox_hotkey_event(std::string hotkey_id) const {
  return send(GraphEvent::MoxHotkey{std::move(hotkey_id)}, "Failed to send MOX hotkey event: {}");
}
// The loaded flag, model name and model id are placed in the alternative in that order, by
// position.
Result<void> GraphProcessor::send_mox_model_loaded_event(bool model_loaded, std::string model_name,
                                                         std::string model_id) const {
  return send(GraphEvent::MoxModelLoaded{model_loaded, std::move(model_name), std::move(model_id)},
              "Failed to send MOX model loaded event: {}");
}
// Three presence flags in order: the face, the left hand, the right hand.
Result<void> GraphProcessor::send_mox_tracking_status_changed_event(bool face_found, bool left_hand_found,
                                                                    bool right_hand_found) const {
  return send(GraphEvent::MoxTrackingStatusChanged{face_found, left_hand_found, right_hand_found},
              "Failed to send MOX tracking status changed event: {}");
}
// Besides the old and new values, the event gets a wall-clock stamp taken here at send time, not
// when the loop handles it.
Result<void> GraphProcessor::send_mox_parameter_value_changed_event(std::string parameter_name, double old_value,
                                                                    double new_value) const {
  return send(GraphEvent::MoxParameterValueChanged{std::move(parameter_name), old_value, new_value,
                                                   clock::system_now()},
              "Failed to send MOX parameter value changed event: {}");
}
// The chain travels with the event when one is given; the command handlers call this with only the
// instance and node ids.
Result<void> GraphProcessor::send_trigger_node_event(std::string instance_id, std::string node_id,
                                                     std::optional<Chain> chain) const {
  return send(GraphEvent::TriggerNode{std::move(instance_id), std::move(node_id), std::move(chain)},
              "Failed to send trigger node event: {}");
}
// Parameter order here is node id, then instance id, the reverse of send_trigger_node_event;
// callers must pass them that way round.
Result<void> GraphProcessor::send_keyboard_shortcut_event(std::string node_id, std::string instance_id) const {
  return send(GraphEvent::KeyboardShortcut{std::move(node_id), std::move(instance_id)},
              "Failed to send keyboard shortcut event: {}");
}
// Only the follower's user name is carried.
Result<void> GraphProcessor::send_twitch_follower_event(std::string user_name) const {
  return send(GraphEvent::TwitchFollower{std::move(user_name)}, "Failed to send Twitch follower event: {}");
}
// tier is passed through as given, and is_gift marks a gifted subscription.
Result<void> GraphProcessor::send_twitch_subscribe_event(std::string user_name, std::string tier, bool is_gift) const {
  return send(GraphEvent::TwitchSubscribe{std::move(user_name), std::move(tier), is_gift},
              "Failed to send Twitch subscribe event: {}");
}
// cumulative_total may be empty. The six fields go into the alternative in parameter order, with
// the strings moved.
Result<void> GraphProcessor::send_twitch_gift_sub_event(std::string gifter_name, std::string gifter_login,
                                                        std::uint32_t gift_count, std::string tier,
                                                        std::optional<std::uint32_t> cumulative_total,
                                                        bool is_anonymous) const {
  return send(GraphEvent::TwitchGiftSub{std::move(gifter_name), std::move(gifter_login), gift_count, std::move(tier),
                               cumulative_total, is_anonymous},
              "Failed to send Twitch gift sub event: {}");
}
// The message is moved in next to the bit count and the anonymity flag.
Result<void> GraphProcessor::send_twitch_cheer_event(std::string user_name, std::uint32_t bits, std::string message,
                                                     bool is_anonymous) const {
  return send(GraphEvent::TwitchCheer{std::move(user_name), bits, std::move(message), is_anonymous},
              "Failed to send Twitch cheer event: {}");
}
// The raider's name and the viewer count, nothing else.
Result<void> GraphProcessor::send_twitch_raid_event(std::string raider_name, std::uint32_t viewers) const {
  return send(GraphEvent::TwitchRaid{std::move(raider_name), viewers}, "Failed to send Twitch raid event: {}");
}
// Chat arrives as a ready-made alternative and is moved into the variant unchanged; ban and stream
// status below work the same way.
Result<void> GraphProcessor::send_twitch_chat_event(GraphEvent::TwitchChat chat) const {
  return send(std::move(chat), "Failed to send Twitch chat event: {}");
}
// The ban alternative is passed through as built by the caller.
Result<void> GraphProcessor::send_twitch_ban_event(GraphEvent::TwitchBan ban) const {
  return send(std::move(ban), "Failed to send Twitch ban event: {}");
}
// The stream status alternative is passed through as built by the caller.
Result<void> GraphProcessor::send_twitch_stream_status_event(GraphEvent::TwitchStreamStatus status) const {
  return send(std::move(status), "Failed to send Twitch stream status event: {}");
}
// Either window may be empty, for a change to or from no known window.
Result<void> GraphProcessor::send_windows_focus_changed_event(std::optional<WindowInfo> previous_app,
                                                              std::optional<WindowInfo> current_app) const {
  return send(GraphEvent::WindowsFocusChanged{std::move(previous_app), std::move(current_app)},
              "Failed to send Windows focus changed event: {}");
}
// duration is optional and is copied along with the state text.
Result<void> GraphProcessor::send_obs_stream_status_event(std::string state,
                                                          std::optional<std::uint64_t> duration) const {
  return send(GraphEvent::ObsStreamStatus{std::move(state), duration}, "Failed to send OBS stream status event: {}");
}
// The scene is named both by its name and its uuid.
Result<void> GraphProcessor::send_obs_scene_changed_event(std::string scene_name, std::string scene_uuid) const {
  return send(GraphEvent::ObsSceneChanged{std::move(scene_name), std::move(scene_uuid)},
              "Failed to send OBS scene changed event: {}");
}
// Five fields in order: source name and uuid, scene name and uuid, then the visibility flag.
Result<void> GraphProcessor::send_obs_source_visibility_event(std::string source_name, std::string source_uuid,
                                                              std::string scene_name, std::string scene_uuid,
                                                              bool visible) const {
  return send(GraphEvent::ObsSourceVisibility{std::move(source_name), std::move(source_uuid), std::move(scene_name),
                                     std::move(scene_uuid), visible},
              "Failed to send OBS source visibility event: {}");
}
// file_path and duration are both optional next to the state text.
Result<void> GraphProcessor::send_obs_recording_state_event(std::string state, std::optional<std::string> file_path,
                                                            std::optional<std::uint64_t> duration) const {
  return send(GraphEvent::ObsRecordingState{std::move(state), std::move(file_path), duration},
              "Failed to send OBS recording state event: {}");
}
// Start of a transition, identified by name and uuid.
Result<void> GraphProcessor::send_obs_scene_transition_started_event(std::string transition_name,
                                                                     std::string transition_uuid) const {
  return send(GraphEvent::ObsSceneTransitionStarted{std::move(transition_name), std::move(transition_uuid)},
              "Failed to send OBS scene transition started event: {}");
}
// Same fields as the start event, in a separate alternative for the end.
Result<void> GraphProcessor::send_obs_scene_transition_ended_event(std::string transition_name,
                                                                   std::string transition_uuid) const {
  return send(GraphEvent::ObsSceneTransitionEnded{std::move(transition_name), std::move(transition_uuid)},
              "Failed to send OBS scene transition ended event: {}");
}
// The source name, the filter name on it, and whether it is now enabled.
Result<void> GraphProcessor::send_obs_filter_enable_state_event(std::string source_name, std::string filter_name,
                                                                bool enabled) const {
  return send(GraphEvent::ObsFilterEnableState{std::move(source_name), std::move(filter_name), enabled},
              "Failed to send OBS filter enable state event: {}");
}
// action is carried as free text next to the input's name and uuid.
Result<void> GraphProcessor::send_obs_media_input_action_event(std::string input_name, std::string input_uuid,
                                                               std::string action) const {
  return send(GraphEvent::ObsMediaInputAction{std::move(input_name), std::move(input_uuid), std::move(action)},
              "Failed to send OBS media input action event: {}");
}
// The input's name and uuid with its new mute flag.
Result<void> GraphProcessor::send_obs_input_mute_state_event(std::string input_name, std::string input_uuid,
                                                             bool muted) const {
  return send(GraphEvent::ObsInputMuteState{std::move(input_name), std::move(input_uuid), muted},
              "Failed to send OBS input mute state event: {}");
}
// The input's name and uuid with its new volume as a double.
Result<void> GraphProcessor::send_obs_input_volume_changed_event(std::string input_name, std::string input_uuid,
                                                                 double volume) const {
  return send(GraphEvent::ObsInputVolumeChanged{std::move(input_name), std::move(input_uuid), volume},
              "Failed to send OBS input volume changed event: {}");
}
// Here the flag comes before the state text, unlike the stream and recording sends.
Result<void> GraphProcessor::send_obs_virtual_cam_state_event(bool active, std::string state) const {
  return send(GraphEvent::ObsVirtualCamState{active, std::move(state)},
              "Failed to send OBS virtual cam state event: {}");
}
// Only the saved file's path is carried.
Result<void> GraphProcessor::send_obs_screenshot_saved_event(std::string file_path) const {
  return send(GraphEvent::ObsScreenshotSaved{std::move(file_path)}, "Failed to send OBS screenshot saved event: {}");
}

}  // namespace kelvane::graph

/*
 * Defines one struct per translated OBS event kind, each with a compile-time description of its
 * fields, and gathers them in the OBSEvent variant that the JSON writer, the listener and the
 * graph senders all dispatch on. Member order matters: the writer emits fields in that order, and
 * both the graph-trigger commands and the listener build records positionally from it. Reordering
 * members therefore changes the JSON and which value lands in which field.
 */
#pragma once
// The program's own record of one OBS event: a tagged union written as one object with `type`
// first, then the variant's fields in declared order.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/json.h"
#include "common/record.h"
#include "obs/connection.h"

namespace kelvane::obs {

namespace event {
// Gives the enclosing struct a static constexpr kelvane_record() that names the record after the
// struct's own identifier, stringized, followed by each field's key and member pointer; the macro
// is undefined after the last struct so it stays local to this header.
#define KELVANE_OBS_EVENT_RECORD(Name, ...) \
  static constexpr auto kelvane_record() { return rec::record(#Name, __VA_ARGS__); }

// `duration` is optional, and the stream trigger command reads it as std::optional<std::uint64_t>
// in this same position.
struct StreamStateChanged {
  std::string state;
  std::optional<std::uint64_t> duration;
  KELVANE_OBS_EVENT_RECORD(StreamStateChanged, rec::field("state", &StreamStateChanged::state),
                           rec::field("duration", &StreamStateChanged::duration))
};
// `file_path` and `duration` are both optional, so a record with only `state` set is valid; the
// recording trigger command takes the three in this order.
struct RecordStateChanged {
  std::string state;
  std::optional<std::string> file_path;
  std::optional<std::uint64_t> duration;
  KELVANE_OBS_EVENT_RECORD(RecordStateChanged, rec::field("state", &RecordStateChanged::state),
                           rec::field("file_path", &RecordStateChanged::file_path),
                           rec::field("duration", &RecordStateChanged::duration))
};
// Its graph step sends nothing, because graph_link.cpp has no branch for it and it falls to the
// generic one.
struct ReplayBufferStateChanged {
  std::string state;
  KELVANE_OBS_EVENT_RECORD(ReplayBufferStateChanged, rec::field("state", &ReplayBufferStateChanged::state))
};
// `active` comes first, and the virtual cam sender takes the two values in this order.
struct VirtualCamStateChanged {
  bool active = false;
  std::string state;
  KELVANE_OBS_EVENT_RECORD(VirtualCamStateChanged, rec::field("active", &VirtualCamStateChanged::active),
                           rec::field("state", &VirtualCamStateChanged::state))
};
struct ScreenshotSaved {
  std::string file_path;
  KELVANE_OBS_EVENT_RECORD(ScreenshotSaved, rec::field("file_path", &ScreenshotSaved::file_path))
};
// The trigger command's keys sceneName and sceneUuid fill these two members in order.
struct SceneChanged {
  std::string scene_name;
  std::string scene_uuid;
  KELVANE_OBS_EVENT_RECORD(SceneChanged, rec::field("scene_name", &SceneChanged::scene_name),
                           rec::field("scene_uuid", &SceneChanged::scene_uuid))
};
// Same members as SceneTransitionEnded but a distinct type, so the variant and every visitor can
// tell the two apart.
struct SceneTransitionStarted {
  std::string transition_name;
  std::string transition_uuid;
  KELVANE_OBS_EVENT_RECORD(SceneTransitionStarted,
                           rec::field("transition_name", &SceneTransitionStarted::transition_name),
                           rec::field("transition_uuid", &SceneTransitionStarted::transition_uuid))
};
struct SceneTransitionEnded {
  std::string transition_name;
  std::string transition_uuid;
  KELVANE_OBS_EVENT_RECORD(SceneTransitionEnded, rec::field("transition_name", &SceneTransitionEnded::transition_name),
                           rec::field("transition_uuid", &SceneTransitionEnded::transition_uuid))
};
// The listener's positional initialiser relies on this order: it fills the source and scene names
// and leaves both uuids empty.
struct SourceVisibilityChanged {
  std::string source_name;
  std::string source_uuid;
  std::string scene_name;
  std::string scene_uuid;
  // Defaults to false, so a value-initialised record is fully defined.
  bool visible = false;
  KELVANE_OBS_EVENT_RECORD(SourceVisibilityChanged, rec::field("source_name", &SourceVisibilityChanged::source_name),
                           rec::field("source_uuid", &SourceVisibilityChanged::source_uuid),
                           rec::field("scene_name", &SourceVisibilityChanged::scene_name),
                           rec::field("scene_uuid", &SourceVisibilityChanged::scene_uuid),
                           rec::field("visible", &SourceVisibilityChanged::visible))
};
// Reaches only the page events; its graph step sends nothing.
struct InputStateChanged {
  std::string input_name;
  std::string input_uuid;
  std::string state;
  KELVANE_OBS_EVENT_RECORD(InputStateChanged, rec::field("input_name", &InputStateChanged::input_name),
                           rec::field("input_uuid", &InputStateChanged::input_uuid),
                           rec::field("state", &InputStateChanged::state))
};
// Profile, scene collection and studio mode records carry one value each and have no graph sender.
struct ProfileChanged {
  std::string profile_name;
  KELVANE_OBS_EVENT_RECORD(ProfileChanged, rec::field("profile_name", &ProfileChanged::profile_name))
};
struct SceneCollectionChanged {
  std::string collection_name;
  KELVANE_OBS_EVENT_RECORD(SceneCollectionChanged,
                           rec::field("collection_name", &SceneCollectionChanged::collection_name))
};
struct StudioModeStateChanged {
  bool enabled = false;
  KELVANE_OBS_EVENT_RECORD(StudioModeStateChanged, rec::field("enabled", &StudioModeStateChanged::enabled))
};
// Keyed by source and filter names only, with no uuids.
struct FilterEnableStateChanged {
  std::string source_name;
  std::string filter_name;
  bool enabled = false;
  KELVANE_OBS_EVENT_RECORD(FilterEnableStateChanged, rec::field("source_name", &FilterEnableStateChanged::source_name),
                           rec::field("filter_name", &FilterEnableStateChanged::filter_name),
                           rec::field("enabled", &FilterEnableStateChanged::enabled))
};
// The trigger command's inputName, inputUuid and action keys fill these three strings in order.
struct MediaInputActionTriggered {
  std::string input_name;
  std::string input_uuid;
  std::string action;
  KELVANE_OBS_EVENT_RECORD(MediaInputActionTriggered, rec::field("input_name", &MediaInputActionTriggered::input_name),
                           rec::field("input_uuid", &MediaInputActionTriggered::input_uuid),
                           rec::field("action", &MediaInputActionTriggered::action))
};
struct InputMuteStateChanged {
  std::string input_name;
  std::string input_uuid;
  bool muted = false;
  KELVANE_OBS_EVENT_RECORD(InputMuteStateChanged, rec::field("input_name", &InputMuteStateChanged::input_name),
                           rec::field("input_uuid", &InputMuteStateChanged::input_uuid),
                           rec::field("muted", &InputMuteStateChanged::muted))
};
// A double defaulting to 0; the trigger command reads it as double and prints it through
// text::f64.
struct InputVolumeChanged {
  std::string input_name;
  std::string input_uuid;
  double volume = 0;
  KELVANE_OBS_EVENT_RECORD(InputVolumeChanged, rec::field("input_name", &InputVolumeChanged::input_name),
                           rec::field("input_uuid", &InputVolumeChanged::input_uuid),
                           rec::field("volume", &InputVolumeChanged::volume))
};
#undef KELVANE_OBS_EVENT_RECORD
}  // namespace event

using OBSEvent =
    std::variant<event::StreamStateChanged, event::RecordStateChanged, event::ReplayBufferStateChanged,
                 event::VirtualCamStateChanged, event::ScreenshotSaved, event::SceneChanged,
                 event::SceneTransitionStarted, event::SceneTransitionEnded, event::SourceVisibilityChanged,
                 event::InputStateChanged, event::ProfileChanged, event::SceneCollectionChanged,
                 event::StudioModeStateChanged, event::FilterEnableStateChanged, event::MediaInputActionTriggered,
                 event::InputMuteStateChanged, event::InputVolumeChanged>;

// {"type": "<variant>", <fields in declared order>}
OJson write_event(const OBSEvent& event);

// "OBS_WEBSOCKET_OUTPUT_STARTED" → "Started"; anything else → "Unknown".
std::string output_state_name(std::string_view state);
// "OBS_WEBSOCKET_MEDIA_INPUT_ACTION_PAUSE" → "Pause"; anything else → "None".
std::string media_action_name(std::string_view action);

// The record for every translated event kind except SceneItemEnableStateChanged, which needs a
// lookup; nothing for an event kind outside the table or one whose data cannot be read.
std::optional<OBSEvent> translate_event(const RawEvent& raw);

}  // namespace kelvane::obs

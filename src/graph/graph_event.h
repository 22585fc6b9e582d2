/*
 * Holds the one message type that travels through the engine's channel. It has a payload struct
 * per source, grouped as the Mox, Twitch, OBS and foreground-window inputs plus the internal
 * trigger and shortcut requests, all wrapped in a single variant. Senders fill one struct and wrap
 * it, and the receiving side tells kinds apart by tag(), whose numbers follow the order of the
 * variant's list. Bool and number fields start at false or 0, so a default payload is fully
 * defined.
 */
#pragma once
// Everything that can fire a trigger node reaches the engine as one of these, through one channel.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "graph/chain.h"
#include "graph/window_info.h"

namespace kelvane::graph {

struct GraphEvent {
  struct MoxHotkey {
    std::string hotkey_id;
  };
  struct MoxModelLoaded {
    bool model_loaded = false;
    std::string model_name;
    std::string model_id;
  };
  struct MoxTrackingStatusChanged {
    bool face_found = false;
    bool left_hand_found = false;
    bool right_hand_found = false;
  };
  struct MoxParameterValueChanged {
    std::string parameter_name;
    double old_value = 0;
    double new_value = 0;
    // Has no initializer, so a payload built without it carries the clock's epoch.
    std::chrono::system_clock::time_point timestamp;
  };
  struct TriggerNode {
    std::string instance_id;
    std::string node_id;
    // The chain a running node continues; a trigger from outside starts a new one.
    std::optional<Chain> chain;
  };
  // Node id first, instance id second (the other way round from TriggerNode).
  struct KeyboardShortcut {
    // Brace initialization of this struct must follow this field order, so a node id and instance
    // id written in TriggerNode's order land in the wrong fields.
    std::string node_id;
    std::string instance_id;
  };
  struct TwitchFollower {
    std::string user_name;
  };
  struct TwitchSubscribe {
    std::string user_name;
    std::string tier;
    bool is_gift = false;
  };
  struct TwitchGiftSub {
    std::string gifter_name;
    std::string gifter_login;
    std::uint32_t gift_count = 0;
    std::string tier;
    // Kept optional, so an absent total stays distinct from a total of 0.
    std::optional<std::uint32_t> cumulative_total;
    bool is_anonymous = false;
  };
  struct TwitchCheer {
    std::string user_name;
    std::uint32_t bits = 0;
    std::string message;
    bool is_anonymous = false;
  };
  struct TwitchRaid {
    std::string raider_name;
    std::uint32_t viewers = 0;
  };
  struct TwitchChat {
    std::string message_id;
    std::string user_name;
    std::string user_login;
    std::string user_id;
    std::string message;
    std::string message_type;
    bool is_broadcaster = false;
    bool is_moderator = false;
    bool is_subscriber = false;
    bool is_vip = false;
    bool is_artist = false;
    bool is_command = false;
    std::uint32_t bits = 0;
    bool is_reply = false;
  };
  struct TwitchBan {
    std::string user_name;
    std::string user_id;
    std::string user_login;
    std::string moderator_name;
    std::string moderator_id;
    std::string moderator_login;
    std::optional<std::string> reason;
    bool is_permanent = false;
    std::string banned_at;
    std::optional<std::string> ends_at;
    // An unban travels as this variant too; the flag, not the reason text, tells the two apart.
    bool is_unban = false;
  };
  struct TwitchStreamStatus {
    std::string event_type;  // "live" or "offline"
    std::string broadcaster_user_name;
    std::string broadcaster_user_id;
    std::string broadcaster_user_login;
    std::optional<std::string> title;
    std::optional<std::string> category_name;
    // Signed and optional, unlike the unsigned counts in the other payloads.
    std::optional<std::int64_t> viewer_count;
    std::optional<std::string> started_at;
  };
  struct WindowsFocusChanged {
    std::optional<WindowInfo> previous_app;
    std::optional<WindowInfo> current_app;
  };
  struct ObsStreamStatus {
    std::string state;
    std::optional<std::uint64_t> duration;
  };
  struct ObsSceneChanged {
    std::string scene_name;
    std::string scene_uuid;
  };
  struct ObsSourceVisibility {
    std::string source_name;
    std::string source_uuid;
    std::string scene_name;
    std::string scene_uuid;
    bool visible = false;
  };
  struct ObsRecordingState {
    std::string state;
    std::optional<std::string> file_path;
    std::optional<std::uint64_t> duration;
  };
  struct ObsSceneTransitionStarted {
    std::string transition_name;
    std::string transition_uuid;
  };
  struct ObsSceneTransitionEnded {
    std::string transition_name;
    std::string transition_uuid;
  };
  struct ObsFilterEnableState {
    std::string source_name;
    std::string filter_name;
    bool enabled = false;
  };
  struct ObsMediaInputAction {
    std::string input_name;
    std::string input_uuid;
    std::string action;
  };
  struct ObsInputMuteState {
    std::string input_name;
    std::string input_uuid;
    bool muted = false;
  };
  struct ObsInputVolumeChanged {
    std::string input_name;
    std::string input_uuid;
    double volume = 0;
  };
  struct ObsVirtualCamState {
    bool active = false;
    std::string state;
  };
  struct ObsScreenshotSaved {
    std::string file_path;
  };

  // Tags 0 to 26, in this order.
  using Variant =
      std::variant<MoxHotkey, MoxModelLoaded, MoxTrackingStatusChanged, MoxParameterValueChanged, TriggerNode,
                   KeyboardShortcut, TwitchFollower, TwitchSubscribe, TwitchGiftSub, TwitchCheer, TwitchRaid,
                   TwitchChat, TwitchBan, TwitchStreamStatus, WindowsFocusChanged, ObsStreamStatus, ObsSceneChanged,
                   ObsSourceVisibility, ObsRecordingState, ObsSceneTransitionStarted, ObsSceneTransitionEnded,
                   ObsFilterEnableState, ObsMediaInputAction, ObsInputMuteState, ObsInputVolumeChanged,
                   ObsVirtualCamState, ObsScreenshotSaved>;
  // Which alternative this holds decides the event kind; each struct above is one alternative.
  Variant value;

  // Returns the variant's index: MoxHotkey gives 0, TriggerNode 4, TwitchChat 11,
  // WindowsFocusChanged 14 and ObsScreenshotSaved 26. Inserting or reordering an alternative
  // therefore renumbers every tag after it.
  std::size_t tag() const { return value.index(); }
};

}  // namespace kelvane::graph

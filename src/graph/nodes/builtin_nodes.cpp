/*
 * Registers the built-in node kinds. A fixed table pairs each type id with a factory, and
 * register_node_kinds calls every factory once and hands the registry the id and the executor it
 * made. A type id absent from the table is not registered here at all.
 */
#include <memory>
#include <string_view>

#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/node_registry.h"

namespace kelvane::graph {
namespace {

// One table row: the type id and a plain function pointer, so the whole table is a constexpr array
// with no allocation.
struct BuiltinKind {
  std::string_view type_id;
  std::shared_ptr<NodeExecutor> (*make)();
};

// In the order of the kinds' table. The OBS trigger ids without an entry (transitions, filters, media
// inputs, volume) take the engine's fallback for unregistered kinds.
constexpr BuiltinKind kBuiltinKinds[] = {
    {"manual-trigger", kinds::make_manual_trigger},
    {"mox-hotkey-trigger", kinds::make_hotkey_trigger},
    {"keyboard-trigger", kinds::make_keyboard_trigger},
    {"windows-focus-trigger", kinds::make_windows_focus_trigger},
    {"twitch-follower-trigger", kinds::make_twitch_follower_trigger},
    {"twitch-subscribe-trigger", kinds::make_twitch_subscribe_trigger},
    {"twitch-gift-sub-trigger", kinds::make_twitch_gift_sub_trigger},
    {"twitch-cheer-trigger", kinds::make_twitch_cheer_trigger},
    {"twitch-raid-trigger", kinds::make_twitch_raid_trigger},
    {"twitch-chat-trigger", kinds::make_twitch_chat_trigger},
    {"twitch-ban-trigger", kinds::make_twitch_ban_trigger},
    {"twitch-online-trigger", kinds::make_twitch_online_trigger},
    {"mox-model-loaded-trigger", kinds::make_model_loaded_trigger},
    {"mox-face-tracking-trigger", kinds::make_face_tracking_trigger},
    {"mox-parameter-trigger", kinds::make_parameter_trigger},
    {"obs-scene-changed-trigger", kinds::make_obs_scene_changed_trigger},
    {"obs-audio-state-trigger", kinds::make_obs_audio_state_trigger},
    {"obs-stream-state-trigger", kinds::make_obs_stream_state_trigger},
    {"obs-recording-state-trigger", kinds::make_obs_recording_state_trigger},
    {"obs-source-visibility-trigger", kinds::make_obs_source_visibility_trigger},
    {"obs-virtual-cam-state-trigger", kinds::make_obs_virtual_cam_state_trigger},
    {"obs-screenshot-saved-trigger", kinds::make_obs_screenshot_saved_trigger},
    {"delay", kinds::make_delay},
    {"random", kinds::make_random},
    {"counter", kinds::make_counter},
    {"mox-hotkey-action", kinds::make_hotkey_action},
    {"audio-action", kinds::make_audio_action},
    {"mox-model-select", kinds::make_model_select_action},
    {"mox-model-position-preset", kinds::make_model_position_preset_action},
    {"mox-model-position", kinds::make_model_position_action},
    {"mox-effects-preset", kinds::make_effects_preset_action},
    {"file-open-action", kinds::make_file_open_action},
    {"open-url-action", kinds::make_open_url_action},
};

}  // namespace

// The string_view id is copied into a std::string for the registry, and make() runs once per row
// during this call, so each row yields one executor made at registration time.
void register_node_kinds(NodeRegistry& registry) {
  for (const auto& kind : kBuiltinKinds) registry.register_kind(std::string(kind.type_id), kind.make());
}

}  // namespace kelvane::graph

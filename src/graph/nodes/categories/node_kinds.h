/*
 * Declares one maker per built-in node kind, grouped by category: general triggers, Twitch
 * triggers, OBS triggers, flow control and actions. Each maker returns a new executor behind the
 * shared NodeExecutor interface, while the concrete class stays in an anonymous namespace in its
 * own file. Callers hold only the interface.
 */
#pragma once
// Constructors of the built-in node kinds, one per file under this folder; builtin_nodes.cpp registers
// them all in one table.
#include <memory>

#include "graph/nodes/node_executor.h"

namespace kelvane::graph::kinds {

// triggers
std::shared_ptr<NodeExecutor> make_manual_trigger();
std::shared_ptr<NodeExecutor> make_keyboard_trigger();
std::shared_ptr<NodeExecutor> make_windows_focus_trigger();
std::shared_ptr<NodeExecutor> make_hotkey_trigger();
// The model-loaded and parameter executors also implement ModelLoadedDecision and
// ParameterChangeDecision, so their should_trigger decides whether an event fires them.
std::shared_ptr<NodeExecutor> make_model_loaded_trigger();
std::shared_ptr<NodeExecutor> make_face_tracking_trigger();
std::shared_ptr<NodeExecutor> make_parameter_trigger();

// triggers/twitch
std::shared_ptr<NodeExecutor> make_twitch_follower_trigger();
std::shared_ptr<NodeExecutor> make_twitch_subscribe_trigger();
std::shared_ptr<NodeExecutor> make_twitch_gift_sub_trigger();
std::shared_ptr<NodeExecutor> make_twitch_cheer_trigger();
std::shared_ptr<NodeExecutor> make_twitch_raid_trigger();
std::shared_ptr<NodeExecutor> make_twitch_chat_trigger();
std::shared_ptr<NodeExecutor> make_twitch_ban_trigger();
std::shared_ptr<NodeExecutor> make_twitch_online_trigger();

// triggers/obs
std::shared_ptr<NodeExecutor> make_obs_scene_changed_trigger();
std::shared_ptr<NodeExecutor> make_obs_audio_state_trigger();
std::shared_ptr<NodeExecutor> make_obs_stream_state_trigger();
std::shared_ptr<NodeExecutor> make_obs_recording_state_trigger();
std::shared_ptr<NodeExecutor> make_obs_source_visibility_trigger();
std::shared_ptr<NodeExecutor> make_obs_virtual_cam_state_trigger();
std::shared_ptr<NodeExecutor> make_obs_screenshot_saved_trigger();

// flow control
std::shared_ptr<NodeExecutor> make_delay();
// A counter executor holds no count of its own; the count lives in the stored node's data, so any
// executor instance sees the same value.
std::shared_ptr<NodeExecutor> make_random();
std::shared_ptr<NodeExecutor> make_counter();

// actions
std::shared_ptr<NodeExecutor> make_hotkey_action();
std::shared_ptr<NodeExecutor> make_audio_action();
std::shared_ptr<NodeExecutor> make_model_select_action();
std::shared_ptr<NodeExecutor> make_model_position_preset_action();
std::shared_ptr<NodeExecutor> make_model_position_action();
std::shared_ptr<NodeExecutor> make_effects_preset_action();
std::shared_ptr<NodeExecutor> make_file_open_action();
std::shared_ptr<NodeExecutor> make_open_url_action();

}  // namespace kelvane::graph::kinds

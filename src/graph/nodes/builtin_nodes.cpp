#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/node_registry.h"

namespace kelvane::graph {

void register_obs_trigger_nodes(NodeRegistry& registry);
void register_twitch_trigger_nodes(NodeRegistry& registry);

// The built-in kinds, each under its type id, in the order of the kinds' table.
void register_node_kinds(NodeRegistry& registry) {
  using namespace kinds;
  registry.register_kind("manual-trigger", make_manual_trigger());
  registry.register_kind("mox-hotkey-trigger", make_hotkey_trigger());
  registry.register_kind("keyboard-trigger", make_keyboard_trigger());
  registry.register_kind("windows-focus-trigger", make_windows_focus_trigger());
  register_twitch_trigger_nodes(registry);
  registry.register_kind("mox-model-loaded-trigger", make_model_loaded_trigger());
  registry.register_kind("mox-face-tracking-trigger", make_face_tracking_trigger());
  registry.register_kind("mox-parameter-trigger", make_parameter_trigger());
  register_obs_trigger_nodes(registry);
  registry.register_kind("delay", make_delay());
  registry.register_kind("random", make_random());
  registry.register_kind("counter", make_counter());
  registry.register_kind("mox-hotkey-action", make_hotkey_action());
  registry.register_kind("audio-action", make_audio_action());
  registry.register_kind("mox-model-select", make_model_select_action());
  registry.register_kind("mox-model-position-preset", make_model_position_preset_action());
  registry.register_kind("mox-model-position", make_model_position_action());
  registry.register_kind("mox-effects-preset", make_effects_preset_action());
  registry.register_kind("file-open-action", make_file_open_action());
  registry.register_kind("open-url-action", make_open_url_action());
}

}  // namespace kelvane::graph

/*
 * Turns raw OBS events into typed events, and typed events into JSON objects. translate_event
 * reads the raw data through Fields, whose readers mark the whole event unreadable when a field is
 * missing or has the wrong type. build then picks the event by its type name, and unknown types
 * yield nothing. write_event flattens any event into one object with its record name under "type".
 * Two tables map protocol state and action names to short display names.
 */
#include "obs/event.h"

#include <array>

namespace kelvane::obs {

// Each event's record fields are copied after "type". A record field named "type" would therefore
// overwrite it.
OJson write_event(const OBSEvent& event) {
  return std::visit(
      [](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        OJson out = OJson::object();
        out["type"] = std::string(E::kelvane_record().name);
        OJson fields = rec::write(e);
        for (auto& [key, value] : fields.items()) out[key] = value;
        return out;
      },
      event);
}

// Searches the nine wire names in order. For example "OBS_WEBSOCKET_OUTPUT_PAUSED" gives "Paused",
// while any unlisted or empty state gives "Unknown".
std::string output_state_name(std::string_view state) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kStates{{
      {"OBS_WEBSOCKET_OUTPUT_STARTING", "Starting"},
      {"OBS_WEBSOCKET_OUTPUT_STARTED", "Started"},
      {"OBS_WEBSOCKET_OUTPUT_STOPPING", "Stopping"},
      {"OBS_WEBSOCKET_OUTPUT_STOPPED", "Stopped"},
      {"OBS_WEBSOCKET_OUTPUT_RECONNECTING", "Reconnecting"},
      {"OBS_WEBSOCKET_OUTPUT_RECONNECTED", "Reconnected"},
      {"OBS_WEBSOCKET_OUTPUT_PAUSED", "Paused"},
      {"OBS_WEBSOCKET_OUTPUT_RESUMED", "Resumed"},
      {"OBS_WEBSOCKET_OUTPUT_UNKNOWN", "Unknown"},
  }};
  for (const auto& [wire, name] : kStates)
    if (wire == state) return std::string(name);
  return "Unknown";
}

// Same lookup over the seven media actions. An unlisted or empty action gives "None".
std::string media_action_name(std::string_view action) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kActions{{
      {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_NONE", "None"},
      {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_PLAY", "Play"},
      {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_PAUSE", "Pause"},
      {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_STOP", "Stop"},
      {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_RESTART", "Restart"},
      {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_NEXT", "Next"},
      {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_PREVIOUS", "Previous"},
  }};
  for (const auto& [wire, name] : kActions)
    if (wire == action) return std::string(name);
  return "None";
}

namespace {

// Readers of the event's data by protocol name; a missing or mistyped field makes the event unreadable.
struct Fields {
  // A reference into the event's data, so a Fields must not outlive the RawEvent it reads.
  const Json& data;
  // Stays true until any reader fails. Once false, translate_event drops the event even though
  // build returned one.
  bool ok = true;

  std::string str(const char* key) {
    if (data.contains(key) && data[key].is_string()) return data[key].get<std::string>();
    ok = false;
    return {};
  }
  // A key that is absent or null is not an error and gives nullopt. Any other value that is not a
  // string fails, just as in str.
  std::optional<std::string> opt_str(const char* key) {
    if (!data.contains(key) || data[key].is_null()) return std::nullopt;
    return str(key);
  }
  bool flag(const char* key) {
    if (data.contains(key) && data[key].is_boolean()) return data[key].get<bool>();
    ok = false;
    return false;
  }
  // Accepts any JSON number, integer or floating, and reads it as double.
  double number(const char* key) {
    if (data.contains(key) && data[key].is_number()) return data[key].get<double>();
    ok = false;
    return 0;
  }
};

// Unknown types return nullopt and leave ok untouched. Members for which no protocol key is read
// are filled with empty text or nullopt.
std::optional<OBSEvent> build(const RawEvent& raw, Fields& f) {
  const std::string& t = raw.event_type;
  if (t == "StreamStateChanged") return event::StreamStateChanged{output_state_name(f.str("outputState")), std::nullopt};
  if (t == "RecordStateChanged") {
    auto state = output_state_name(f.str("outputState"));
    return event::RecordStateChanged{state, f.opt_str("outputPath"), std::nullopt};
  }
  if (t == "VirtualcamStateChanged") {
    bool active = f.flag("outputActive");
    return event::VirtualCamStateChanged{active, output_state_name(f.str("outputState"))};
  }
  if (t == "ScreenshotSaved") return event::ScreenshotSaved{f.str("savedScreenshotPath")};
  if (t == "CurrentProgramSceneChanged") return event::SceneChanged{f.str("sceneName"), ""};
  if (t == "SceneTransitionStarted") return event::SceneTransitionStarted{f.str("transitionName"), ""};
  if (t == "SceneTransitionEnded") return event::SceneTransitionEnded{f.str("transitionName"), ""};
  if (t == "CurrentProfileChanged") return event::ProfileChanged{f.str("profileName")};
  if (t == "CurrentSceneCollectionChanged") return event::SceneCollectionChanged{f.str("sceneCollectionName")};
  if (t == "StudioModeStateChanged") return event::StudioModeStateChanged{f.flag("studioModeEnabled")};
  if (t == "SourceFilterEnableStateChanged") {
    auto source = f.str("sourceName");
    auto filter = f.str("filterName");
    return event::FilterEnableStateChanged{source, filter, f.flag("filterEnabled")};
  }
  if (t == "MediaInputActionTriggered") {
    auto input = f.str("inputName");
    return event::MediaInputActionTriggered{input, "", media_action_name(f.str("mediaAction"))};
  }
  if (t == "InputMuteStateChanged") {
    auto input = f.str("inputName");
    return event::InputMuteStateChanged{input, "", f.flag("inputMuted")};
  }
  if (t == "InputVolumeChanged") {
    auto input = f.str("inputName");
    return event::InputVolumeChanged{input, "", f.number("inputVolumeMul")};
  }
  return std::nullopt;
}

}  // namespace

std::optional<OBSEvent> translate_event(const RawEvent& raw) {
  Fields f{raw.event_data};
  auto out = build(raw, f);
  // A failed reader discards the event even though build filled the failed field with a default.
  // For example, a StreamStateChanged without outputState would otherwise pass as "Unknown".
  if (!f.ok) return std::nullopt;
  return out;
}

}  // namespace kelvane::obs

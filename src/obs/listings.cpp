// The scene and input listings: one GetSceneList or GetInputList per call, nothing kept.
#include <glib.h>

#include <memory>

#include "common/log.h"
#include "obs/client.h"
#include "obs/reply.h"

namespace kelvane::obs {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// True when any part occurs in text. An empty list gives false.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (auto p : parts)
    if (contains(text, p)) return true;
  return false;
}

// Reads the whole GetInputList answer or nothing. One entry that is not an object or lacks a
// required field fails the list, and an absent or non-string uuid becomes "".
Result<std::vector<OBSInput>> read_inputs(const Json& answer) {
  auto list = read_reply<wire::GetInputList>(answer);
  if (!list) return fail(list.error());
  std::vector<OBSInput> inputs;
  for (const auto& entry : list->inputs) {
    if (!entry.is_object()) return fail("invalid response: an input is not an object");
    auto i = read_reply<wire::Input>(entry);
    if (!i) return fail(i.error());
    inputs.push_back({std::move(i->input_name), i->input_uuid.value.value_or(""), std::move(i->input_kind),
                      std::move(i->unversioned_input_kind)});
  }
  return inputs;
}

// Leaves uuid empty, and fills both type_id and unversioned_type_id with the unversioned kind.
OBSInputInfo info_of(const OBSInput& i) { return {i.name, "", i.kind, i.unversioned_kind, i.unversioned_kind}; }

}  // namespace

// Passes the explicit length, so text need not be null-terminated. If GLib returns null the
// original text comes back unchanged, and the unique_ptr frees GLib's copy with g_free.
std::string lower_case(std::string_view text) {
  std::unique_ptr<gchar, decltype(&g_free)> lower(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), g_free);
  return lower ? std::string(lower.get()) : std::string(text);
}

// Expects lower-cased input. An audio API word or a capture word makes a kind audio-only unless a
// media word also appears. "coreaudio_input_capture" is audio-only, but a kind with "audio" and
// "capture" that also contains "ffmpeg" is not. "audio" without "capture" does not count by
// itself.
bool is_audio_only_input_kind(std::string_view kind) {
  bool audio_api = contains_any(kind, {"wasapi", "coreaudio", "pulse", "alsa", "jack"});
  bool capture = (contains(kind, "audio") && contains(kind, "capture")) || contains(kind, "input_capture") ||
                 contains(kind, "output_capture");
  bool media = contains_any(kind, {"ffmpeg", "vlc", "media"});
  return (audio_api || capture) && !media;
}

rt::Task<ObsResult<std::vector<OBSSceneInfo>>> OBSWebSocketClient::get_scene_list() const {
  const char* failure = "Failed to get scenes";
  auto answer = co_await call("GetSceneList", Json::object(), failure);
  if (!answer) co_return std::unexpected(answer.error());
  auto list = read_reply<wire::GetSceneList>(*answer);
  // Transport errors pass through unchanged, while parse failures are wrapped with the failure
  // text.
  if (!list) co_return std::unexpected(OBSClientError::request(failure, list.error()));
  const auto& current = list->current_program_scene_name.value;
  std::vector<OBSSceneInfo> scenes;
  for (const auto& entry : list->scenes) {
    // A single scene that is not an object, or has no readable name, fails the whole listing
    // instead of being skipped.
    auto scene = entry.is_object() ? read_reply<wire::Scene>(entry) : fail("invalid response: a scene is not an object");
    if (!scene) co_return std::unexpected(OBSClientError::request(failure, scene.error()));
    // When OBS sends no readable currentProgramSceneName, no scene is marked current.
    bool is_current = current && *current == scene->scene_name;
    // uuid is always empty and is_group always false here.
    scenes.push_back({std::move(scene->scene_name), "", false, is_current});
  }
  co_return scenes;
}

rt::Task<ObsResult<std::vector<OBSInput>>> OBSWebSocketClient::list_inputs(std::optional<std::string> input_kind,
                                                                          std::string failure) const {
  Json data = Json::object();
  // Without a kind, inputKind is left out of the request data, so OBS lists inputs of every kind.
  if (input_kind) data["inputKind"] = *input_kind;
  auto answer = co_await call("GetInputList", std::move(data), failure);
  if (!answer) co_return std::unexpected(answer.error());
  auto inputs = read_inputs(*answer);
  if (!inputs) co_return std::unexpected(OBSClientError::request(failure, inputs.error()));
  co_return std::move(*inputs);
}

rt::Task<ObsResult<std::vector<OBSInputInfo>>> OBSWebSocketClient::get_visual_sources() const {
  auto inputs = co_await list_inputs(std::nullopt, "Failed to get sources");
  if (!inputs) co_return std::unexpected(inputs.error());
  std::vector<OBSInputInfo> visual;
  for (const auto& i : *inputs)
    if (!is_audio_only_input_kind(lower_case(i.unversioned_kind))) visual.push_back(info_of(i));
  log::out("[OBS] Filtered {} visual sources (excluded audio-only inputs)", visual.size());
  co_return visual;
}

rt::Task<ObsResult<std::vector<OBSInputInfo>>> OBSWebSocketClient::get_input_list(
    std::optional<std::string> input_kind) const {
  auto inputs = co_await list_inputs(std::move(input_kind), "Failed to get input list");
  if (!inputs) co_return std::unexpected(inputs.error());
  std::vector<OBSInputInfo> out;
  // No filtering here: every input of the requested kind is converted.
  for (const auto& i : *inputs) out.push_back(info_of(i));
  co_return out;
}

namespace {
// Folds the call result and the parsing into one result, so the caller checks only once.
ObsResult<std::string> program_scene_of(const ObsResult<Json>& answer, const char* failure) {
  if (!answer) return std::unexpected(answer.error());
  auto scene = read_reply<wire::GetCurrentProgramScene>(*answer);
  if (!scene) return std::unexpected(OBSClientError::request(failure, scene.error()));
  return scene->current_program_scene_name;
}
}  // namespace

rt::Task<ObsResult<std::string>> OBSWebSocketClient::get_current_program_scene() const {
  const char* failure = "Failed to get current program scene";
  auto scene = program_scene_of(co_await call("GetCurrentProgramScene", Json::object(), failure), failure);
  // Only errors of kind Request are logged. Others return to the caller without a log line.
  if (!scene && scene.error().kind == OBSClientError::Kind::Request) log::out("[OBS] {}", log::escape(scene.error().message));
  co_return scene;
}

}  // namespace kelvane::obs

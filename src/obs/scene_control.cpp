// Switching the program scene, showing and hiding scene items, muting inputs. Everything is named by
// its name; nothing looks at OBS's present state except the two toggles.
#include "common/log.h"
#include "obs/client.h"
#include "obs/reply.h"

namespace kelvane::obs {

namespace {

const char* muted_word(bool muted) { return muted ? "muted" : "unmuted"; }

ObsResult<std::int64_t> read_item_id(const ObsResult<Json>& answer, const std::string& failure) {
  if (!answer) return std::unexpected(answer.error());
  auto id = reply_field<std::int64_t>(*answer, "sceneItemId");
  if (!id) return std::unexpected(OBSClientError::request(failure, id.error()));
  return *id;
}

// The first item of the source in the scene: GetSceneItemId without a search offset.
rt::Task<ObsResult<std::int64_t>> find_scene_item(const OBSWebSocketClient& client, const std::string& scene_name,
                                                  const std::string& source_name) {
  std::string failure = fmt::format("Failed to find source '{}' in scene '{}'", source_name, scene_name);
  Json query = {{"sceneName", scene_name}, {"sourceName", source_name}};
  auto answer = co_await client.call("GetSceneItemId", std::move(query), failure);
  co_return read_item_id(answer, failure);
}

}  // namespace

rt::Task<ObsResult<void>> OBSWebSocketClient::switch_scene(std::string scene_name) const {
  Json data = {{"sceneName", scene_name}};
  auto r = co_await call("SetCurrentProgramScene", std::move(data), "Failed to switch scene");
  if (!r) co_return std::unexpected(r.error());
  log::out("[OBS] Scene: {}", log::escape(scene_name));
  co_return ObsResult<void>{};
}

rt::Task<ObsResult<bool>> OBSWebSocketClient::get_input_mute(std::string input_name) const {
  const std::string failure = "Failed to get input mute state";
  Json query = {{"inputName", input_name}};
  auto r = co_await call("GetInputMute", std::move(query), failure);
  if (!r) co_return std::unexpected(r.error());
  auto muted = reply_field<bool>(*r, "inputMuted");
  if (!muted) co_return std::unexpected(OBSClientError::request(failure, muted.error()));
  log::out("[OBS] {} is {}", log::escape(input_name), muted_word(*muted));
  co_return *muted;
}

rt::Task<ObsResult<void>> OBSWebSocketClient::set_input_mute(std::string input_name, bool muted) const {
  Json data = {{"inputName", input_name}, {"inputMuted", muted}};
  auto r = co_await call("SetInputMute", std::move(data), "Failed to set input mute");
  if (!r) co_return std::unexpected(r.error());
  log::out("[OBS] {} {}", log::escape(input_name), muted_word(muted));
  co_return ObsResult<void>{};
}

rt::Task<ObsResult<void>> OBSWebSocketClient::set_source_visibility(std::string scene_name, std::string source_name,
                                                                    bool visible) const {
  if (!connection) co_return std::unexpected(OBSClientError::not_connected());
  auto id = co_await find_scene_item(*this, scene_name, source_name);
  if (!id) co_return std::unexpected(id.error());
  Json data = {{"sceneName", scene_name}, {"sceneItemId", *id}, {"sceneItemEnabled", visible}};
  auto r = co_await call("SetSceneItemEnabled", std::move(data),
                         fmt::format("Failed to set visibility of source '{}' in scene '{}'", source_name, scene_name));
  if (!r) co_return std::unexpected(r.error());
  log::out("[OBS] Set source '{}' visibility to {} in scene '{}'", log::escape(source_name), visible,
           log::escape(scene_name));
  co_return ObsResult<void>{};
}

rt::Task<ObsResult<void>> OBSWebSocketClient::toggle_source_visibility(std::string scene_name,
                                                                       std::string source_name) const {
  if (!connection) co_return std::unexpected(OBSClientError::not_connected());
  auto id = co_await find_scene_item(*this, scene_name, source_name);
  if (!id) co_return std::unexpected(id.error());
  std::string read_failure =
      fmt::format("Failed to get current visibility of source '{}' in scene '{}'", source_name, scene_name);
  Json query = {{"sceneName", scene_name}, {"sceneItemId", *id}};
  auto state = co_await call("GetSceneItemEnabled", std::move(query), read_failure);
  if (!state) co_return std::unexpected(state.error());
  auto enabled = reply_field<bool>(*state, "sceneItemEnabled");
  if (!enabled) co_return std::unexpected(OBSClientError::request(read_failure, enabled.error()));
  Json data = {{"sceneName", scene_name}, {"sceneItemId", *id}, {"sceneItemEnabled", !*enabled}};
  auto r = co_await call("SetSceneItemEnabled", std::move(data),
                         fmt::format("Failed to toggle visibility of source '{}' in scene '{}'", source_name, scene_name));
  if (!r) co_return std::unexpected(r.error());
  log::out("[OBS] Toggled source '{}' visibility from {} to {} in scene '{}'", log::escape(source_name), *enabled,
           !*enabled, log::escape(scene_name));
  co_return ObsResult<void>{};
}

}  // namespace kelvane::obs

// The listings the page fills its pickers from: scenes, visual sources, and inputs (all, of one
// kind, or the audio ones).
#include "common/log.h"
#include "common/text.h"
#include "obs/command_support.h"

namespace kelvane::obs {

namespace {

// The inputKind value that switches input_list into audio mode. It is never sent to OBS as a kind.
constexpr std::string_view kAudioOnly = "audio_only";

// Matches a lower-cased kind when any word appears anywhere in it, so a kind that merely contains
// "audio" counts. Unlike is_audio_only_input_kind, it does not set media kinds aside. For example
// "wasapi_input_capture" matches on "wasapi".
bool is_audio_input_kind(std::string_view lower_kind) {
  for (std::string_view word : {"audio", "wasapi", "coreaudio", "pulse", "alsa", "jack", "input_capture", "output_capture"})
    if (lower_kind.find(word) != std::string_view::npos) return true;
  return false;
}

// Keys in ascending order; the uuid as OBS writes it, lower case, or "" from obs-websocket 5.1.
OJson input_list_entry(const OBSInput& i) {
  OJson entry = OJson::object();
  entry["kind"] = i.kind;
  entry["name"] = i.name;
  entry["unversioned_kind"] = i.unversioned_kind;
  entry["uuid"] = lower_case(i.uuid);
  return entry;
}

rt::Task<CommandResult> get_obs_scenes(CommandContext) {
  auto client = co_await snapshot_obs_client();
  if (!client) co_return no_client();
  co_return reply(co_await client->get_scene_list());
}

rt::Task<CommandResult> get_obs_sources(CommandContext) {
  auto client = co_await snapshot_obs_client();
  if (!client) co_return no_client();
  co_return reply(co_await client->get_visual_sources());
}

rt::Task<ObsResult<OJson>> input_list(const OBSWebSocketClient& client, std::optional<std::string> kind) {
  bool audio_mode = kind && *kind == kAudioOnly;
  // Audio mode asks for every input and filters here.
  if (audio_mode) kind.reset();
  std::string failure = "Failed to get input list";
  auto inputs = co_await client.list_inputs(std::move(kind), std::move(failure));
  if (!inputs) co_return std::unexpected(inputs.error());
  log::out("[OBS] Retrieved {} inputs", inputs->size());
  OJson entries = OJson::array();
  // Outside audio mode every input is kept. In audio mode only inputs whose lower-cased
  // unversioned kind passes is_audio_input_kind are kept.
  for (const auto& i : *inputs)
    if (!audio_mode || is_audio_input_kind(lower_case(i.unversioned_kind))) entries.push_back(input_list_entry(i));
  log::out("[OBS] Returning {} inputs (audio_only: {})", entries.size(), audio_mode);
  co_return entries;
}

rt::Task<CommandResult> get_obs_input_list(CommandContext ctx) {
  // The argument may be absent (no filter) or "audio_only". A value that does not read as an
  // optional string fails the command before any client is fetched.
  auto kind = ctx.arg<std::optional<std::string>>("inputKind");
  if (!kind) co_return fail(kind.error());
  log::out("[OBS Command] Getting input list (kind: {})", log::escape(text::debug_opt_str(*kind)));
  auto client = co_await snapshot_obs_client();
  if (!client) co_return no_client();
  // input_list takes the kind by value, so its reset in audio mode does not touch ctx's argument.
  co_return reply(co_await input_list(*client, *kind));
}

}  // namespace

// Binds each command name to its handler. These three are the only commands this function adds.
void register_listing_commands(CommandTable& table) {
  table.add("get_obs_scenes", get_obs_scenes);
  table.add("get_obs_sources", get_obs_sources);
  table.add("get_obs_input_list", get_obs_input_list);
}

}  // namespace kelvane::obs

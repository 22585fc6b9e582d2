// Saves a PNG of a named source or of the program scene ("__any__"). With the default folder a named
// source is checked first, so a missing or audio-only source gets an answer that lists the video ones.
#include <array>

#include "common/text.h"
#include "obs/actions/obs_action.h"

namespace kelvane::obs::actions {
namespace {

// Passed to obs_action_failed as the tag, so failure lines start with a space instead of the
// kind's name.
constexpr std::string_view kScreenshotIndent = " ";  // this kind's lines are indented, not tagged
// Also the default for a missing sourceName, so an unset source means the program scene.
constexpr std::string_view kAnySource = "__any__";
constexpr const char* kScreenshotFormat = "png";

// Affects only logging: a kind in neither list is still treated as video, but gets a line saying
// so.
constexpr std::array<std::string_view, 19> kVideoKinds = {
    "scene",          "group",          "slideshow",       "obs_scene",       "vlc_source",
    "dshow_input",    "game_capture",   "image_source",    "color_source",    "text_gdiplus",
    "ffmpeg_source",  "spout_capture",  "window_capture",  "browser_source",  "spout2_capture",
    "monitor_capture", "color_source_v2", "color_source_v3", "text_ft2_source"};
// These kinds are the only ones is_video_source_kind rejects.
constexpr std::array<std::string_view, 8> kAudioKinds = {
    "alsa_input_capture",   "pulse_input_capture",  "alsa_output_capture",     "wasapi_input_capture",
    "pulse_output_capture", "wasapi_output_capture", "coreaudio_input_capture", "coreaudio_output_capture"};

// Comma-joined names: inputs A and B give "A, B"; an empty list gives "".
std::string join_names(const std::vector<obs::OBSInputInfo>& inputs) {
  std::string out;
  for (const auto& i : inputs) out += (out.empty() ? "" : ", ") + i.name;
  return out;
}

// Into the default folder, asked for only once the source is known.
rt::Task<obs::ObsResult<std::string>> save_to_default(const obs::OBSWebSocketClient& client, std::string source) {
  auto folder = obs::OBSWebSocketClient::get_screenshots_directory();
  if (!folder) co_return std::unexpected(folder.error());
  co_return co_await client.save_source_screenshot(std::move(source), kScreenshotFormat, std::move(*folder));
}

// The current program scene is fetched first; its name is then saved into the given folder or the
// default one.
rt::Task<obs::ObsResult<std::string>> save_program_scene(const obs::OBSWebSocketClient& client,
                                                         std::optional<std::string> folder) {
  auto scene = co_await client.get_current_program_scene();
  if (!scene) co_return std::unexpected(scene.error());
  if (!folder) co_return co_await save_to_default(client, std::move(*scene));
  co_return co_await client.save_source_screenshot(std::move(*scene), kScreenshotFormat, std::move(*folder));
}

// The answer for a named source that is not among the video sources.
rt::Task<std::string> not_a_video_source(const obs::OBSWebSocketClient& client, const std::string& source,
                                         const std::vector<obs::OBSInputInfo>& video) {
  // Any input, including audio, can match. If this request fails, is_input stays false and the
  // answer says the source was not found.
  auto all = co_await client.get_input_list(std::nullopt);
  bool is_input = false;
  if (all)
    for (const auto& i : *all) is_input = is_input || i.name == source;
  if (is_input)
    co_return fmt::format("Source '{}' is an audio source and cannot be screenshotted. Available video sources: [{}]",
                          source, join_names(video));
  co_return fmt::format("Source '{}' not found in OBS. Available video sources: [{}]", source, join_names(video));
}

class ObsScreenshotCaptureActionNode : public ObsActionNode {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto source = data_text(ctx.node, "sourceName", kAnySource);
    // A present saveDirectory selects one of the custom-folder branches below.
    const auto folder = ctx.node.get_string("saveDirectory");
    log::out("[ObsScreenshotCaptureActionNode] Screenshot capture action executed: {} (source: {}, directory: {})",
             log::escape(ctx.node.label()), log::escape(source), log::escape(text::debug_opt_str(folder)));

    auto client = co_await obs::snapshot_obs_client();
    if (!client) co_return obs_action_failed(kScreenshotIndent, "OBS client not connected");
    // Four cases: a custom folder with the program scene or a named source, and the default folder
    // with either. Only the last validates the source first.
    const bool any = source == kAnySource;
    obs::ObsResult<std::string> saved;
    if (folder && any) {
      log::out("  Using 'Any Source' with custom directory: {}", log::escape(*folder));
      saved = co_await save_program_scene(*client, folder);
    } else if (folder) {
      log::out("  Using specific source '{}' with custom directory: {}", log::escape(source), log::escape(*folder));
      // With a custom folder, a named source goes straight to OBS without the video-source check.
      saved = co_await client->save_source_screenshot(source, kScreenshotFormat, *folder);
    } else if (any) {
      log::out("  Using 'Any Source' - taking screenshot of current program scene (default directory)");
      saved = co_await save_program_scene(*client, std::nullopt);
    } else {
      // Only this branch lists sources, to confirm that a named source exists and is a video
      // source.
      auto sources = co_await client->get_visual_sources();
      if (!sources)
        co_return obs_action_failed(kScreenshotIndent, fmt::format("Failed to get sources from OBS: {}", sources.error().display()));
      std::vector<obs::OBSInputInfo> video;
      for (const auto& s : *sources)
        if (is_video_source_kind(s.kind)) video.push_back(s);
      // Returned through fail directly, so this answer gets no prefixed log line.
      if (video.empty()) co_return fail("No video sources available for screenshot. Only audio sources found.");
      // Exact name match among the video-kind sources only.
      auto chosen = std::find_if(video.begin(), video.end(), [&](const auto& s) { return s.name == source; });
      // Makes one more request to tell an audio input from an unknown name before answering.
      if (chosen == video.end()) co_return obs_action_failed(kScreenshotIndent, co_await not_a_video_source(*client, source, video));
      log::out("  Source '{}' validated as video source (type: {})", log::escape(chosen->name),
               log::escape(chosen->kind));
      log::out("  Taking screenshot of selected source (default directory)");
      saved = co_await save_to_default(*client, source);
    }
    if (!saved)
      co_return obs_action_failed(kScreenshotIndent, fmt::format("Failed to capture OBS screenshot: {}", saved.error().display()));
    log::out("  Successfully captured OBS screenshot using GetSourceScreenshot API");
    co_return obs_action_done(ctx);
  }
};

}  // namespace

// Checks audio kinds first. "wasapi_input_capture" gives false, "scene" gives true, and an
// unlisted kind gives true with a log line.
bool is_video_source_kind(std::string_view kind) {
  if (std::find(kAudioKinds.begin(), kAudioKinds.end(), kind) != kAudioKinds.end()) return false;
  if (std::find(kVideoKinds.begin(), kVideoKinds.end(), kind) == kVideoKinds.end())
    log::out("  Unknown source type '{}', assuming it's a video source", log::escape(kind));
  return true;
}

std::shared_ptr<NodeExecutor> make_obs_screenshot_capture_action() {
  return std::make_shared<ObsScreenshotCaptureActionNode>();
}

}  // namespace kelvane::obs::actions

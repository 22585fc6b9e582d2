// The four screenshot commands: a named source or the program scene, into the default folder or a
// given one. Each answers null; the file is OBS's to write.
#include "common/log.h"
#include "obs/command_support.h"

namespace kelvane::obs {

namespace {

constexpr const char* kFormat = "png";

// Into the default folder, prepared before the connection is looked at.
rt::Task<ObsResult<std::string>> capture_to_default(const OBSWebSocketClient& client, std::string source) {
  auto folder = OBSWebSocketClient::get_screenshots_directory();
  if (!folder) co_return std::unexpected(folder.error());
  co_return co_await client.save_source_screenshot(std::move(source), kFormat, std::move(*folder));
}

// The program scene; the folder, when none is given, only once the scene is known.
rt::Task<ObsResult<std::string>> capture_output(const OBSWebSocketClient& client, std::optional<std::string> folder) {
  auto scene = co_await client.get_current_program_scene();
  if (!scene) co_return std::unexpected(scene.error());
  if (!folder) co_return co_await capture_to_default(client, std::move(*scene));
  co_return co_await client.save_source_screenshot(std::move(*scene), kFormat, std::move(*folder));
}

rt::Task<CommandResult> capture_obs_screenshot_source(CommandContext ctx) {
  auto source = ctx.arg<std::string>("sourceName");
  if (!source) co_return fail(source.error());
  log::out("[OBS Command] Capturing screenshot of source: {}", log::escape(*source));
  auto client = co_await snapshot_obs_client();
  if (!client) co_return no_client();
  co_return reply_null(co_await capture_to_default(*client, *source));
}

rt::Task<CommandResult> capture_obs_screenshot_source_to_directory(CommandContext ctx) {
  auto source = ctx.arg<std::string>("sourceName");
  if (!source) co_return fail(source.error());
  auto directory = ctx.arg<std::string>("directory");
  if (!directory) co_return fail(directory.error());
  log::out("[OBS Command] Capturing screenshot of source '{}' to: {}", log::escape(*source), log::escape(*directory));
  auto client = co_await snapshot_obs_client();
  if (!client) co_return no_client();
  co_return reply_null(co_await client->save_source_screenshot(*source, kFormat, *directory));
}

rt::Task<CommandResult> capture_obs_screenshot_output(CommandContext) {
  log::out("[OBS Command] Capturing screenshot of current output");
  auto client = co_await snapshot_obs_client();
  if (!client) co_return no_client();
  co_return reply_null(co_await capture_output(*client, std::nullopt));
}

rt::Task<CommandResult> capture_obs_screenshot_output_to_directory(CommandContext ctx) {
  auto directory = ctx.arg<std::string>("directory");
  if (!directory) co_return fail(directory.error());
  log::out("[OBS Command] Capturing screenshot of current output to: {}", log::escape(*directory));
  auto client = co_await snapshot_obs_client();
  if (!client) co_return no_client();
  co_return reply_null(co_await capture_output(*client, *directory));
}

}  // namespace

void register_screenshot_commands(CommandTable& table) {
  table.add("capture_obs_screenshot_source", capture_obs_screenshot_source);
  table.add("capture_obs_screenshot_source_to_directory", capture_obs_screenshot_source_to_directory);
  table.add("capture_obs_screenshot_output", capture_obs_screenshot_output);
  table.add("capture_obs_screenshot_output_to_directory", capture_obs_screenshot_output_to_directory);
}

}  // namespace kelvane::obs

// The commands that switch scenes, show and hide sources, mute inputs and drive the outputs: each
// prints its line and runs one client operation.
#include "common/log.h"
#include "obs/command_support.h"

namespace kelvane::obs {

namespace {

// Each argument is read before anything is logged or sent, so a missing or mistyped "sceneName"
// returns its own error and OBS is never contacted. The client is taken by snapshot_obs_client
// only after the log line, and when there is none the command ends with no_client().
rt::Task<CommandResult> switch_obs_scene(CommandContext ctx) {
  auto scene = ctx.arg<std::string>("sceneName");
  if (!scene) co_return fail(scene.error());
  log::out("[OBS Command] Switching to scene: {}", log::escape(*scene));
  auto client = co_await snapshot_obs_client();
  if (!client) co_return no_client();
  co_return reply(co_await client->switch_scene(*scene));
}

// Both arguments must parse before the log line. "muted" is read as a bool, so the line shows true
// or false.
rt::Task<CommandResult> set_obs_input_mute(CommandContext ctx) {
  auto input = ctx.arg<std::string>("inputName");
  if (!input) co_return fail(input.error());
  auto muted = ctx.arg<bool>("muted");
  if (!muted) co_return fail(muted.error());
  log::out("[OBS Command] Setting {} mute state to {}", log::escape(*input), *muted);
  auto client = co_await snapshot_obs_client();
  if (!client) co_return no_client();
  co_return reply(co_await client->set_input_mute(*input, *muted));
}

// The arguments are checked in the order scene, source, visible, and the first that fails decides
// the error that is returned.
rt::Task<CommandResult> set_obs_source_visibility(CommandContext ctx) {
  auto scene = ctx.arg<std::string>("sceneName");
  if (!scene) co_return fail(scene.error());
  auto source = ctx.arg<std::string>("sourceName");
  if (!source) co_return fail(source.error());
  auto visible = ctx.arg<bool>("visible");
  if (!visible) co_return fail(visible.error());
  log::out("[OBS Command] Setting {} visibility to {} in scene {}", log::escape(*source), *visible,
           log::escape(*scene));
  auto client = co_await snapshot_obs_client();
  if (!client) co_return no_client();
  co_return reply(co_await client->set_source_visibility(*scene, *source, *visible));
}

// The output commands take no argument: a line, then one operation.
template <auto Operation>
rt::Task<CommandResult> run_output_command(const char* line) {
  // The line is printed even when no client is kept, because the snapshot is taken after it.
  log::out("{}", line);
  auto client = co_await snapshot_obs_client();
  if (!client) co_return no_client();
  // Operation is a pointer to a client member that takes no arguments. It is called on the
  // snapshot, and reply turns its result into the command's answer.
  co_return reply(co_await ((*client).*Operation)());
}

// Builds a handler that ignores its context. The lambda keeps only the `line` pointer, so the text
// must outlive the table; every registration below passes a string literal.
template <auto Operation>
CommandTable::TaskHandler output_command(const char* line) {
  return [line](CommandContext) { return run_output_command<Operation>(line); };
}

}  // namespace

// The three commands that take arguments are added directly. The eight output commands are each
// built from a member pointer and their log line.
void register_control_commands(CommandTable& table) {
  table.add("switch_obs_scene", switch_obs_scene);
  table.add("set_obs_input_mute", set_obs_input_mute);
  table.add("set_obs_source_visibility", set_obs_source_visibility);
  using C = OBSWebSocketClient;
  table.add("start_obs_streaming", output_command<&C::start_streaming>("[OBS Command] Starting streaming"));
  table.add("stop_obs_streaming", output_command<&C::stop_streaming>("[OBS Command] Stopping streaming"));
  table.add("start_obs_recording", output_command<&C::start_recording>("[OBS Command] Starting recording"));
  table.add("stop_obs_recording", output_command<&C::stop_recording>("[OBS Command] Stopping recording"));
  table.add("start_obs_virtual_cam", output_command<&C::start_virtual_cam>("[OBS Command] Starting virtual camera"));
  table.add("stop_obs_virtual_cam", output_command<&C::stop_virtual_cam>("[OBS Command] Stopping virtual camera"));
  table.add("toggle_obs_virtual_cam", output_command<&C::toggle_virtual_cam>("[OBS Command] Toggling virtual camera"));
  table.add("get_obs_virtual_cam_status",
            output_command<&C::get_virtual_cam_status>("[OBS Command] Getting virtual camera status"));
}

}  // namespace kelvane::obs

#include "mox_parameters/controllers/gamepad/gamepad_commands.h"

#include "common/log.h"
#include "common/runtime.h"
#include "common/text.h"
#include "mox_parameters/controllers/gamepad/gamepad_manager.h"
#include "mox_parameters/controllers/gamepad/gamepad_parameters.h"
#include "mox_parameters/core/batch_operations.h"
#include "mox_parameters/core/relay_requests.h"

namespace kelvane::gamepad {
namespace {

struct StartMode {
  bool feed;
  const char* starting;
  const char* started;
};
constexpr StartMode kBasic{false, "[Gamepad] Starting gamepad monitoring (basic mode)",
                           "[Gamepad] Gamepad monitoring started successfully"};
constexpr StartMode kWithMox{true, "[Gamepad] Starting gamepad monitoring with MOX integration",
                             "[Gamepad] Gamepad monitoring with MOX started successfully"};

rt::Task<CommandResult> start(CommandContext ctx, StartMode mode) {
  log::out("{}", mode.starting);
  auto state = ctx.state<SharedGamepadState>();
  AppHandle* app = &ctx.app;
  // The wait for the thread's library blocks, so it runs off the runtime's threads.
  auto job = [app, state, feed = mode.feed] { return start_gamepad_monitor(*app, state, feed); };
  auto started = co_await rt::spawn_blocking(std::move(job));
  if (!started) co_return fail(started.error());
  log::out("{}", mode.started);
  co_return done();
}

rt::Task<CommandResult> start_gamepad_monitoring(CommandContext ctx) { return start(ctx, kBasic); }
rt::Task<CommandResult> start_gamepad_monitoring_with_mox(CommandContext ctx) { return start(ctx, kWithMox); }

rt::Task<CommandResult> stop_gamepad_monitoring(CommandContext ctx) {
  log::out("[Gamepad] Stopping gamepad monitoring");
  auto s = ctx.state<SharedGamepadState>()->lock();
  if (!s) co_return fail(s.error());
  (*s)->is_monitoring = false;
  ++(*s)->generation;
  log::out("[Gamepad] Gamepad monitoring stopped successfully");
  co_return done();
}

rt::Task<CommandResult> get_gamepad_list(CommandContext ctx) {
  std::vector<GamepadListEntry> list;
  {
    auto s = ctx.state<SharedGamepadState>()->lock();
    if (!s) co_return fail(s.error());
    list = gamepad_list(**s);
  }
  co_return answer(list);
}

rt::Task<CommandResult> get_gamepad_data(CommandContext ctx) {
  auto id = ctx.arg<std::string>("gamepadId");
  if (!id) co_return fail(id.error());
  std::optional<GamepadData> pad;
  {
    auto s = ctx.state<SharedGamepadState>()->lock();
    if (!s) co_return fail(s.error());
    if (auto it = (*s)->gamepads.find(*id); it != (*s)->gamepads.end()) pad = it->second.clone();
  }
  co_return answer(pad);
}

rt::Task<CommandResult> set_selected_gamepad(CommandContext ctx) {
  auto id = ctx.arg<std::optional<std::string>>("gamepadId");
  if (!id) co_return fail(id.error());
  log::out("[Gamepad] Setting selected gamepad to: {}", log::escape(text::debug_opt_str(*id)));
  auto s = ctx.state<SharedGamepadState>()->lock();
  if (!s) co_return fail(s.error());
  if (*id && !(*s)->gamepads.contains(**id)) co_return fail(fmt::format("Gamepad '{}' not found", **id));
  (*s)->selected_gamepad = *id;
  log::out("[Gamepad] Selected gamepad updated successfully");
  co_return done();
}

rt::Task<CommandResult> create_gamepad_parameters(CommandContext ctx) {
  return mox::create_group_command(ctx, gamepad_parameter_definitions(), kGroup);
}

rt::Task<CommandResult> delete_gamepad_parameters(CommandContext ctx) {
  return mox::delete_group_command(ctx, gamepad_parameter_names(), kGroup);
}

rt::Task<CommandResult> inject_gamepad_parameters(CommandContext ctx) {
  auto id = ctx.arg<std::string>("gamepadId");
  if (!id) co_return fail(id.error());
  GamepadData pad;
  {
    auto s = ctx.state<SharedGamepadState>()->lock();
    if (!s) co_return fail(s.error());
    auto it = (*s)->gamepads.find(*id);
    if (it == (*s)->gamepads.end()) co_return fail(fmt::format("Gamepad '{}' not found", *id));
    pad = it->second.clone();
  }
  auto payload = mox::parameter_records_request("inject_parameter_values", gamepad_parameter_values(pad), false, false);
  if (auto sent = mox::emit_parameter_request(ctx.app, payload); !sent) co_return fail(sent.error());
  co_return done();
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("get_gamepad_list", get_gamepad_list);
  table.add("get_gamepad_data", get_gamepad_data);
  table.add("set_selected_gamepad", set_selected_gamepad);
  table.add("start_gamepad_monitoring", start_gamepad_monitoring);
  table.add("start_gamepad_monitoring_with_mox", start_gamepad_monitoring_with_mox);
  table.add("stop_gamepad_monitoring", stop_gamepad_monitoring);
  table.add("create_gamepad_parameters", create_gamepad_parameters);
  table.add("delete_gamepad_parameters", delete_gamepad_parameters);
  table.add("inject_gamepad_parameters", inject_gamepad_parameters);
}

}  // namespace kelvane::gamepad

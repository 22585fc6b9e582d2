/*
 * Registers three commands that start, stop and query the one global hotkey manager held in
 * HotkeyManagerSlot. Each first locks the slot and fails with the lock's error if that fails. Only
 * start creates a manager, through fill_slot, so stop and the query treat an empty slot as nothing
 * running.
 */
#include "common/log.h"
#include "mox_parameters/controllers/manual/commands.h"
#include "mox_parameters/controllers/manual/controller_checks.h"
#include "mox_parameters/controllers/manual/hotkey_manager.h"

namespace kelvane::manual {
namespace {

rt::Task<CommandResult> start_global_hotkeys(CommandContext ctx) {
  auto slot = ctx.state<HotkeyManagerSlot>()->lock();
  if (!slot) co_return fail(slot.error());
  auto manager = fill_slot(**slot, ctx.app, ctx.state<SharedControllerState>());
  if (auto r = manager->start(); !r) co_return fail(r.error());
  log::out("[CustomParameterController] Global hotkey monitoring started");
  co_return done();
}

rt::Task<CommandResult> stop_global_hotkeys(CommandContext ctx) {
  auto slot = ctx.state<HotkeyManagerSlot>()->lock();
  if (!slot) co_return fail(slot.error());
  // An empty slot, or one holding a null pointer, means nothing to stop, which counts as success.
  if (!**slot || !***slot) co_return done();
  if (auto r = (***slot)->stop(); !r) co_return fail(r.error());
  log::out("[CustomParameterController] Global hotkey monitoring stopped");
  co_return done();
}

rt::Task<CommandResult> is_global_hotkeys_running(CommandContext ctx) {
  auto slot = ctx.state<HotkeyManagerSlot>()->lock();
  if (!slot) co_return fail(slot.error());
  // False when no manager exists yet.
  co_return OJson(**slot && ***slot && (***slot)->is_running());
}

}  // namespace

void register_hotkey_commands(CommandTable& table) {
  table.add("start_global_hotkeys", start_global_hotkeys);
  table.add("stop_global_hotkeys", stop_global_hotkeys);
  table.add("is_global_hotkeys_running", is_global_hotkeys_running);
}

}  // namespace kelvane::manual

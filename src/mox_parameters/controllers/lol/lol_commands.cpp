#include "mox_parameters/controllers/lol/lol_commands.h"

#include "mox_parameters/controllers/lol/lol_manager.h"
#include "mox_parameters/controllers/lol/lol_parameters.h"
#include "mox_parameters/core/batch_operations.h"

namespace kelvane::lol {
namespace {

rt::Task<CommandResult> start_lol_monitoring(CommandContext ctx) {
  auto slot = ctx.state<LoLManagerSlot>();
  auto held = co_await slot->write();
  if (*held) {
    bool running = co_await (**held)->is_running();
    if (running) co_return done();
  }
  // Start-up registers the address it read from the environment; without one the default holds.
  auto& states = ctx.app.states();
  auto manager = LoLManager::create(ctx.app, states.has<LiveClientAddress>() ? *states.shared<LiveClientAddress>()
                                                                             : LiveClientAddress{});
  // The one failure a start can meet; the slot keeps what it held.
  if (!manager) co_return fail(std::move(manager.error()));
  *held = *manager;
  co_await (*manager)->start_monitoring();
  co_return done();
}

rt::Task<CommandResult> stop_lol_monitoring(CommandContext ctx) {
  auto slot = ctx.state<LoLManagerSlot>();
  auto held = co_await slot->read();
  if (*held) co_await (**held)->stop_monitoring();
  co_return done();
}

rt::Task<CommandResult> get_lol_status(CommandContext ctx) {
  auto slot = ctx.state<LoLManagerSlot>();
  auto held = co_await slot->read();
  bool running = false;
  if (*held) running = co_await (**held)->is_running();
  co_return answer(running);
}

rt::Task<CommandResult> create_lol_parameters(CommandContext ctx) {
  return mox::create_group_command(ctx, lol_parameter_definitions(), kGroup);
}

rt::Task<CommandResult> delete_lol_parameters(CommandContext ctx) {
  return mox::delete_group_command(ctx, lol_parameter_names(), kGroup);
}

CommandResult get_lol_parameters(CommandContext) { return answer(lol_parameter_definitions()); }

}  // namespace

void register_commands(CommandTable& table) {
  table.add("start_lol_monitoring", start_lol_monitoring);
  table.add("stop_lol_monitoring", stop_lol_monitoring);
  table.add("get_lol_status", get_lol_status);
  table.add("create_lol_parameters", create_lol_parameters);
  table.add("delete_lol_parameters", delete_lol_parameters);
  table.add_inline("get_lol_parameters", get_lol_parameters);
}

}  // namespace kelvane::lol

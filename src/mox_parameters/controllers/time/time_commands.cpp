/*
 * Binds the clock controller's seven commands to their names. Creating and deleting the "Time"
 * group go through the shared batch helpers. The one-shot injection copies the stored reading
 * under the state lock and sends it. Both start commands hand off to TimeState::start_monitoring,
 * differing only in whether the emitter thread also feeds the parameters. Stop only clears the
 * flag that the thread checks each cycle, and get_current_time answers the stored reading without
 * reading the clock.
 */
#include "mox_parameters/controllers/time/time_commands.h"

#include "common/log.h"
#include "mox_parameters/controllers/time/time_monitor.h"
#include "mox_parameters/core/batch_operations.h"
#include "mox_parameters/core/relay_requests.h"

namespace kelvane::time_controller {
namespace {


rt::Task<CommandResult> create_time_parameters(CommandContext ctx) {
  return mox::create_group_command(ctx, time_parameter_definitions(), kGroup);
}

rt::Task<CommandResult> delete_time_parameters(CommandContext ctx) {
  return mox::delete_group_command(ctx, time_parameter_names(), kGroup);
}

rt::Task<CommandResult> inject_time_parameters(CommandContext ctx) {
  TimeData data;
  {
    // Scoped so the state lock is released before the request is built and emitted; a poisoned
    // lock fails the command.
    auto s = ctx.state<SharedTimeState>()->lock();
    if (!s) co_return fail(s.error());
    data = (*s)->current_data;
  }
  // The one-shot injection carries no mode.
  auto payload = mox::parameter_records_request("inject_parameter_values", time_parameter_values(data), false, false);
  // A failed emit fails this command, unlike the thread's per-cycle injection, which ignores it.
  if (auto sent = mox::emit_parameter_request(ctx.app, payload); !sent) co_return fail(sent.error());
  co_return done();
}

// A start while monitoring is already on logs a warning inside start_monitoring and still answers
// success here, and the running thread keeps its own feeding mode.
rt::Task<CommandResult> start(CommandContext ctx, bool feed, const char* starting, const char* started) {
  log::line(log::Stream::Out, starting);
  // A start that could not start says so rather than answering success.
  if (auto r = TimeState::start_monitoring(ctx.state<SharedTimeState>(), ctx.app, feed); !r) co_return fail(r.error());
  log::line(log::Stream::Out, started);
  co_return done();
}

rt::Task<CommandResult> start_time_monitoring(CommandContext ctx) {
  return start(ctx, false, "[Time] Starting time monitoring (basic mode)", "[Time] Time monitoring started successfully");
}

rt::Task<CommandResult> start_time_monitoring_with_mox(CommandContext ctx) {
  return start(ctx, true, "[Time] Starting time monitoring with MOX integration",
               "[Time] Time monitoring with MOX started successfully");
}

rt::Task<CommandResult> stop_time_monitoring(CommandContext ctx) {
  log::out("[Time] Stopping time monitoring");
  {
    // The thread is not joined: it sees the cleared flag at its next loop check, so it may finish
    // the cycle it is in after this has answered.
    auto s = ctx.state<SharedTimeState>()->lock();
    if (!s) co_return fail(s.error());
    (*s)->is_monitoring = false;
  }
  log::out("[Time] Time monitoring stopped successfully");
  co_return done();
}

rt::Task<CommandResult> get_current_time(CommandContext ctx) {
  // Answers the last reading the emitter thread stored, so it is only as fresh as that thread's
  // latest cycle.
  auto s = ctx.state<SharedTimeState>()->lock();
  if (!s) co_return fail(s.error());
  co_return answer((*s)->current_data);
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("create_time_parameters", create_time_parameters);
  table.add("delete_time_parameters", delete_time_parameters);
  table.add("inject_time_parameters", inject_time_parameters);
  table.add("start_time_monitoring", start_time_monitoring);
  table.add("start_time_monitoring_with_mox", start_time_monitoring_with_mox);
  table.add("stop_time_monitoring", stop_time_monitoring);
  table.add("get_current_time", get_current_time);
}

}  // namespace kelvane::time_controller

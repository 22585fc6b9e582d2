#include "mox_parameters/controllers/hardware/hardware_commands.h"

#include "common/log.h"
#include "mox_parameters/controllers/hardware/hardware_monitor.h"
#include "mox_parameters/controllers/hardware/hardware_parameters.h"
#include "mox_parameters/core/batch_operations.h"

namespace kelvane::hardware {
namespace {


struct StartMode {
  bool feed;
  const char* starting;
  const char* started;
  const char* failed;
};
constexpr StartMode kBasic{false, "[Hardware] Starting hardware monitoring (basic mode)",
                           "[Hardware] Hardware monitoring started successfully",
                           "[Hardware] Failed to start hardware monitoring: {}"};
constexpr StartMode kWithMox{true, "[Hardware] Starting hardware monitoring with MOX integration",
                             "[Hardware] Hardware monitoring with MOX started successfully",
                             "[Hardware] Failed to start hardware monitoring with MOX: {}"};

rt::Task<CommandResult> start(CommandContext ctx, StartMode mode) {
  log::line(log::Stream::Out, mode.starting);
  HardwareMonitor monitor(ctx.app, ctx.state<SharedHardwareState>(), hardware_sources_of(ctx.app));
  monitor.feed_parameters = mode.feed;
  auto started = co_await monitor.start();
  if (!started) {
    auto text = started.error().text();
    log::line(log::Stream::Out, fmt::format(fmt::runtime(mode.failed), text));
    co_return fail(std::move(text));
  }
  log::line(log::Stream::Out, mode.started);
  co_return done();
}

rt::Task<CommandResult> start_hardware_monitoring(CommandContext ctx) { return start(ctx, kBasic); }
rt::Task<CommandResult> start_hardware_monitoring_with_mox(CommandContext ctx) { return start(ctx, kWithMox); }

rt::Task<CommandResult> stop_hardware_monitoring(CommandContext ctx) {
  log::out("[Hardware] Stopping hardware monitoring");
  {
    auto s = ctx.state<SharedHardwareState>()->lock();
    if (!s) co_return fail(s.error());
    (*s)->is_monitoring = false;
  }
  log::out("[Hardware] Hardware monitoring stopped successfully");
  co_return done();
}

// A copy of one field of the state, answered as JSON.
template <class F>
CommandResult read_state(CommandContext& ctx, F field) {
  auto s = ctx.state<SharedHardwareState>()->lock();
  if (!s) return fail(s.error());
  return answer(field(**s));
}

rt::Task<CommandResult> is_hardware_monitoring(CommandContext ctx) {
  co_return read_state(ctx, [](const HardwareState& s) { return s.is_monitoring; });
}
rt::Task<CommandResult> get_gpu_availability(CommandContext ctx) {
  co_return read_state(ctx, [](const HardwareState& s) { return s.gpu_available; });
}
rt::Task<CommandResult> get_hardware_data(CommandContext ctx) {
  co_return read_state(ctx, [](const HardwareState& s) { return s.current_data; });
}
rt::Task<CommandResult> get_hardware_config(CommandContext ctx) {
  co_return read_state(ctx, [](const HardwareState& s) { return s.config; });
}

rt::Task<CommandResult> update_hardware_config(CommandContext ctx) {
  auto config = ctx.arg<HardwareConfig>("config");
  if (!config) co_return fail(config.error());
  // Held to [10 ms, 60 s] as it is stored, so no later reader sees 0 or an overflowing period.
  config->update_interval_ms = static_cast<std::uint64_t>(rt::clamp_stored_interval(config->update_interval_ms).count());
  auto s = ctx.state<SharedHardwareState>()->lock();
  if (!s) co_return fail(s.error());
  (*s)->config = *config;
  co_return done();
}

rt::Task<CommandResult> create_hardware_parameters(CommandContext ctx) {
  return mox::create_group_command(ctx, hardware_parameter_definitions(), kGroup);
}

rt::Task<CommandResult> delete_hardware_parameters(CommandContext ctx) {
  return mox::delete_group_command(ctx, hardware_parameter_names(), kGroup);
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("start_hardware_monitoring", start_hardware_monitoring);
  table.add("start_hardware_monitoring_with_mox", start_hardware_monitoring_with_mox);
  table.add("stop_hardware_monitoring", stop_hardware_monitoring);
  table.add("is_hardware_monitoring", is_hardware_monitoring);
  table.add("get_gpu_availability", get_gpu_availability);
  table.add("get_hardware_data", get_hardware_data);
  table.add("get_hardware_config", get_hardware_config);
  table.add("update_hardware_config", update_hardware_config);
  table.add("create_hardware_parameters", create_hardware_parameters);
  table.add("delete_hardware_parameters", delete_hardware_parameters);
}

}  // namespace kelvane::hardware

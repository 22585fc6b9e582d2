#include "mox_parameters/controllers/gamepad/ps5/ps5_commands.h"

#include "common/runtime.h"
#include "mox_parameters/controllers/gamepad/ps5/ps5_gyro_manager.h"

namespace kelvane::gamepad {
namespace {

// Opening the device and waiting for the reader block, so those two run off the runtime's threads.
// The jobs are named before the await: g++ 12 would destroy the captures of a lambda written inside it twice.
rt::Task<CommandResult> start_ps5_gyro_monitoring(CommandContext ctx) {
  auto manager = ctx.state<SharedPS5GyroManager>();
  AppHandle* app = &ctx.app;
  auto job = [manager, app]() -> CommandResult {
    auto m = manager->lock();
    if (!m) return fail(m.error());
    if (auto started = (*m)->start_monitoring(*app); !started) return fail(started.error());
    return done();
  };
  co_return co_await rt::spawn_blocking(std::move(job));
}

rt::Task<CommandResult> stop_ps5_gyro_monitoring(CommandContext ctx) {
  auto manager = ctx.state<SharedPS5GyroManager>();
  auto job = [manager]() -> CommandResult {
    auto m = manager->lock();
    if (!m) return fail(m.error());
    (*m)->stop_monitoring();
    return done();
  };
  co_return co_await rt::spawn_blocking(std::move(job));
}

template <class F>
CommandResult with_gyro_manager(const CommandContext& ctx, F operation) {
  auto m = ctx.state<SharedPS5GyroManager>()->lock();
  if (!m) return fail(m.error());
  return operation(**m);
}

rt::Task<CommandResult> is_ps5_gyro_monitoring(CommandContext ctx) {
  co_return with_gyro_manager(ctx, [](PS5GyroManager& m) { return answer(m.is_monitoring()); });
}

rt::Task<CommandResult> get_ps5_gyro_data(CommandContext ctx) {
  co_return with_gyro_manager(ctx, [](PS5GyroManager& m) { return answer(m.get_data()); });
}

rt::Task<CommandResult> calibrate_ps5_gyro(CommandContext ctx) {
  co_return with_gyro_manager(ctx, [](PS5GyroManager& m) -> CommandResult {
    auto moved = m.calibrate();
    if (!moved) return fail(moved.error());
    return answer(*moved);
  });
}

rt::Task<CommandResult> reset_ps5_gyro_calibration(CommandContext ctx) {
  co_return with_gyro_manager(ctx, [](PS5GyroManager& m) {
    m.reset_calibration();
    return done();
  });
}

rt::Task<CommandResult> get_ps5_gyro_calibration(CommandContext ctx) {
  co_return with_gyro_manager(ctx, [](PS5GyroManager& m) { return answer(m.get_calibration()); });
}

}  // namespace

void register_ps5_commands(CommandTable& table) {
  table.add("start_ps5_gyro_monitoring", start_ps5_gyro_monitoring);
  table.add("stop_ps5_gyro_monitoring", stop_ps5_gyro_monitoring);
  table.add("is_ps5_gyro_monitoring", is_ps5_gyro_monitoring);
  table.add("get_ps5_gyro_data", get_ps5_gyro_data);
  table.add("calibrate_ps5_gyro", calibrate_ps5_gyro);
  table.add("reset_ps5_gyro_calibration", reset_ps5_gyro_calibration);
  table.add("get_ps5_gyro_calibration", get_ps5_gyro_calibration);
}

}  // namespace kelvane::gamepad

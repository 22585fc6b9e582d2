#include "mox_parameters/controllers/audio/audio_commands.h"

#include "mox_parameters/controllers/audio/audio_monitor.h"
#include "mox_parameters/controllers/audio/audio_parameters.h"
#include "mox_parameters/core/batch_operations.h"

namespace kelvane::audio {
namespace {


rt::Task<Result<void>> start(std::shared_ptr<SharedAudioState> state, AppHandle& app, bool feed) {
  // The start waits for the monitor's streams to open: off the runtime's own threads. The job is
  // made before the co_await (g++ 12 would destroy captures made inside it twice).
  auto job = [state, app = &app, feed] { return AudioState::start_monitoring(state, *app, feed); };
  co_return co_await rt::spawn_blocking(std::move(job));
}

rt::Task<CommandResult> start_audio_monitoring(CommandContext ctx) {
  auto r = co_await start(ctx.state<SharedAudioState>(), ctx.app, false);
  if (!r) co_return fail(r.error());
  co_return done();
}

rt::Task<CommandResult> start_audio_monitoring_with_mox(CommandContext ctx) {
  auto r = co_await start(ctx.state<SharedAudioState>(), ctx.app, true);
  if (!r) co_return fail(r.error());
  co_return done();
}

rt::Task<CommandResult> stop_audio_monitoring(CommandContext ctx) {
  auto s = ctx.state<SharedAudioState>()->lock();
  if (!s) co_return fail(s.error());
  (*s)->is_monitoring = false;
  if ((*s)->run) (*s)->run->stop.request_stop();
  co_return done();
}

// Stores the name; a running monitor is stopped, waited for and started again in the mode it had,
// so that it opens the new device and never runs beside its successor.
rt::Task<CommandResult> change_device(CommandContext ctx, std::optional<std::string> AudioConfig::*field) {
  auto name = ctx.arg<std::string>("deviceName");
  if (!name) co_return fail(name.error());
  auto state = ctx.state<SharedAudioState>();
  bool feed = false;
  std::shared_ptr<MonitorRun> old;
  {
    auto s = state->lock();
    if (!s) co_return fail(s.error());
    (*s)->config.*field = std::move(*name);
    if (!(*s)->is_monitoring) co_return done();
    (*s)->is_monitoring = false;
    feed = (*s)->feed_parameters;
    old = (*s)->run;
    if (old) old->stop.request_stop();
  }
  if (old) {
    auto wait_ended = [old] { old->ended.wait(); };
    co_await rt::spawn_blocking(std::move(wait_ended));
  }
  auto r = co_await start(state, ctx.app, feed);
  if (!r) co_return fail(r.error());
  co_return done();
}

rt::Task<CommandResult> set_audio_input_device(CommandContext ctx) {
  return change_device(ctx, &AudioConfig::input_device);
}
rt::Task<CommandResult> set_audio_output_device(CommandContext ctx) {
  return change_device(ctx, &AudioConfig::output_device);
}

rt::Task<CommandResult> get_audio_devices(CommandContext ctx) {
  auto open = audio_facility_of(ctx.app);
  // Enumeration talks to the sound server: a blocking job.
  auto job = [open] { return list_audio_devices(*open()); };
  auto devices = co_await rt::spawn_blocking(std::move(job));
  co_return answer(devices);
}

rt::Task<CommandResult> get_audio_data(CommandContext ctx) {
  auto s = ctx.state<SharedAudioState>()->lock();
  if (!s) co_return fail(s.error());
  co_return answer((*s)->current_data);
}

rt::Task<CommandResult> get_audio_config(CommandContext ctx) {
  auto s = ctx.state<SharedAudioState>()->lock();
  if (!s) co_return fail(s.error());
  co_return answer((*s)->config);
}

// Stored as given; the monitor holds the interval to [10 ms, 60 s] where it pauses.
rt::Task<CommandResult> update_audio_config(CommandContext ctx) {
  auto config = ctx.arg<AudioConfig>("config");
  if (!config) co_return fail(config.error());
  auto s = ctx.state<SharedAudioState>()->lock();
  if (!s) co_return fail(s.error());
  (*s)->config = std::move(*config);
  co_return done();
}

rt::Task<CommandResult> create_audio_parameters(CommandContext ctx) {
  return mox::create_group_command(ctx, audio_parameter_definitions(), kGroup);
}

rt::Task<CommandResult> delete_audio_parameters(CommandContext ctx) {
  return mox::delete_group_command(ctx, audio_parameter_names(), kGroup);
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("get_audio_devices", get_audio_devices);
  table.add("set_audio_input_device", set_audio_input_device);
  table.add("set_audio_output_device", set_audio_output_device);
  table.add("start_audio_monitoring", start_audio_monitoring);
  table.add("start_audio_monitoring_with_mox", start_audio_monitoring_with_mox);
  table.add("stop_audio_monitoring", stop_audio_monitoring);
  table.add("create_audio_parameters", create_audio_parameters);
  table.add("delete_audio_parameters", delete_audio_parameters);
  table.add("get_audio_data", get_audio_data);
  table.add("get_audio_config", get_audio_config);
  table.add("update_audio_config", update_audio_config);
}

}  // namespace kelvane::audio

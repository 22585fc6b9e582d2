// Each handler takes a copy of the monitor out of its slot and lets go of the slot before acting, so no
// slot lock is held while the monitor emits or sends into the graphs.
#include "graph/parameter_monitor_commands.h"

#include <fmt/format.h>

#include "common/log.h"
#include "common/utf8.h"
#include "graph/parameter_monitor.h"
#include "graph/slots.h"

namespace kelvane::graph {
namespace {

constexpr std::string_view kMonitorNotInitialized = "Parameter monitor not initialized";
constexpr std::string_view kEmptyName = "Parameter name cannot be empty";

std::string monitor_lock_error(const std::string& e) { return fmt::format("Failed to lock monitor: {}", e); }

// The monitor in the slot: nullptr when the slot is empty, an error when its lock is broken.
Result<std::shared_ptr<ParameterMonitor>> monitor_in_slot(const CommandContext& ctx) {
  // There are three outcomes: an error for a broken lock, a null pointer for an empty slot, or the
  // monitor. Callers treat null in their own way: stop and add fail, the running query answers
  // false, and the listing answers empty.
  auto g = ctx.state<ParameterMonitorSlot>()->lock();
  if (!g) return fail(monitor_lock_error(g.error()));
  return **g ? ***g : nullptr;
}

// This is the only handler that fills the slot; a monitor is created with the default interval
// only when the slot is empty.
rt::Task<CommandResult> start_parameter_monitoring(CommandContext ctx) {
  std::shared_ptr<ParameterMonitor> monitor;
  {
    auto g = ctx.state<ParameterMonitorSlot>()->lock();
    if (!g) co_return fail(monitor_lock_error(g.error()));
    // An existing monitor keeps its names and is never replaced.
    if (!**g) **g = std::make_shared<ParameterMonitor>(ctx.app);
    monitor = ***g;
  }
  // start runs after the slot guard is released; on a running monitor it does nothing and
  // succeeds, so repeated starts are harmless.
  if (auto r = monitor->start(); !r) co_return fail(r.error());
  log::out("[ParameterMonitoring] Parameter monitoring started");
  co_return done();
}

rt::Task<CommandResult> stop_parameter_monitoring(CommandContext ctx) {
  auto monitor = monitor_in_slot(ctx);
  if (!monitor) co_return fail(monitor.error());
  if (!*monitor) co_return fail(std::string(kMonitorNotInitialized));
  if (auto r = (*monitor)->stop(); !r) co_return fail(r.error());
  log::out("[ParameterMonitoring] Parameter monitoring stopped");
  co_return done();
}

rt::Task<CommandResult> is_parameter_monitoring_running(CommandContext ctx) {
  auto monitor = monitor_in_slot(ctx);
  if (!monitor) co_return fail(monitor.error());
  // A missing monitor answers false instead of failing.
  co_return OJson(*monitor && (*monitor)->is_running());
}

rt::Task<CommandResult> add_parameter_to_monitor(CommandContext ctx) {
  auto name = ctx.arg<std::string>("parameterName");
  if (!name) co_return fail(name.error());
  // A name that is empty or only whitespace is rejected before the slot is read.
  if (utf8::is_blank(*name)) co_return fail(std::string(kEmptyName));
  auto monitor = monitor_in_slot(ctx);
  if (!monitor) co_return fail(monitor.error());
  if (!*monitor) co_return fail(std::string(kMonitorNotInitialized));
  if (auto r = (*monitor)->add_parameter(*name); !r) co_return fail(r.error());
  co_return done();
}

rt::Task<CommandResult> remove_parameter_from_monitor(CommandContext ctx) {
  auto name = ctx.arg<std::string>("parameterName");
  // This handler has no blank check: any name is passed on, and removing a name that is not
  // watched still succeeds.
  if (!name) co_return fail(name.error());
  auto monitor = monitor_in_slot(ctx);
  if (!monitor) co_return fail(monitor.error());
  if (!*monitor) co_return fail(std::string(kMonitorNotInitialized));
  if (auto r = (*monitor)->remove_parameter(*name); !r) co_return fail(r.error());
  co_return done();
}

rt::Task<CommandResult> get_monitored_parameters(CommandContext ctx) {
  auto monitor = monitor_in_slot(ctx);
  if (!monitor) co_return fail(monitor.error());
  OJson names = OJson::array();
  // With no monitor the answer is an empty array, not an error.
  if (*monitor)
    for (auto& n : (*monitor)->get_monitored_parameters()) names.push_back(std::move(n));
  co_return names;
}

rt::Task<CommandResult> handle_mox_parameter_response(CommandContext ctx) {
  ParameterValueResponse report;
  // All five arguments are required, and the first missing or mistyped one fails the command
  // before the slot is read.
  auto name = ctx.arg<std::string>("parameterName");
  if (!name) co_return fail(name.error());
  report.parameter_name = std::move(*name);
  auto value = ctx.arg<double>("value");
  if (!value) co_return fail(value.error());
  report.value = *value;
  auto min = ctx.arg<double>("min");
  if (!min) co_return fail(min.error());
  report.min = *min;
  auto max = ctx.arg<double>("max");
  if (!max) co_return fail(max.error());
  report.max = *max;
  auto default_value = ctx.arg<double>("defaultValue");
  if (!default_value) co_return fail(default_value.error());
  report.default_value = *default_value;
  auto monitor = monitor_in_slot(ctx);
  if (!monitor) co_return fail(monitor.error());
  if (!*monitor) co_return fail(std::string(kMonitorNotInitialized));
  // An answer for a name that is not watched succeeds without any effect.
  if (auto r = (*monitor)->handle_parameter_response(std::move(report)); !r) co_return fail(r.error());
  co_return done();
}

// The latest value the page reported for a watched name, with its range.
rt::Task<CommandResult> get_current_parameter_value(CommandContext ctx) {
  auto name = ctx.arg<std::string>("parameterName");
  if (!name) co_return fail(name.error());
  if (utf8::is_blank(*name)) co_return fail(std::string(kEmptyName));
  log::out("[Commands] Immediate parameter value request for: {}", log::escape(*name));
  auto monitor = monitor_in_slot(ctx);
  if (!monitor) co_return fail(monitor.error());
  if (!*monitor) co_return fail(std::string(kMonitorNotInitialized));
  // The value comes from the cached last answer; no request goes to the page, so it can be up to
  // one poll behind.
  auto value = (*monitor)->last_known_value(*name);
  if (!value) co_return fail(value.error());
  co_return answer(*value);
}

}  // namespace

// Registers eight commands; the first argument of each add is the command name callers use.
void register_parameter_monitor_commands(CommandTable& table) {
  table.add("start_parameter_monitoring", start_parameter_monitoring);
  table.add("stop_parameter_monitoring", stop_parameter_monitoring);
  table.add("is_parameter_monitoring_running", is_parameter_monitoring_running);
  table.add("add_parameter_to_monitor", add_parameter_to_monitor);
  table.add("remove_parameter_from_monitor", remove_parameter_from_monitor);
  table.add("get_monitored_parameters", get_monitored_parameters);
  table.add("handle_mox_parameter_response", handle_mox_parameter_response);
  table.add("get_current_parameter_value", get_current_parameter_value);
}

}  // namespace kelvane::graph

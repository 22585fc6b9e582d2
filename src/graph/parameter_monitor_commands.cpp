// Each handler takes a copy of the monitor out of its slot and lets go of the slot before acting, so no
// slot lock is held while the monitor emits or sends into the graphs.
#include "graph/parameter_monitor_commands.h"

#include <fmt/format.h>

#include "common/log.h"
#include "graph/parameter_monitor.h"
#include "graph/slots.h"

namespace kelvane::graph {
namespace {

constexpr std::string_view kNotInitialized = "Parameter monitor not initialized";
constexpr std::string_view kEmptyName = "Parameter name cannot be empty";

std::string monitor_lock_error(const std::string& e) { return fmt::format("Failed to lock monitor: {}", e); }

// Unicode's White_Space property.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Empty or white space only; a byte that is not well-formed UTF-8 counts as text.
bool is_blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 0x2) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!is_space(cp)) return false;
    i += len;
  }
  return true;
}

// The monitor in the slot: nullptr when the slot is empty, an error when its lock is broken.
Result<std::shared_ptr<ParameterMonitor>> monitor_in_slot(const CommandContext& ctx) {
  auto g = ctx.state<ParameterMonitorSlot>()->lock();
  if (!g) return fail(monitor_lock_error(g.error()));
  return **g ? ***g : nullptr;
}

rt::Task<CommandResult> start_parameter_monitoring(CommandContext ctx) {
  std::shared_ptr<ParameterMonitor> monitor;
  {
    auto g = ctx.state<ParameterMonitorSlot>()->lock();
    if (!g) co_return fail(monitor_lock_error(g.error()));
    // An existing monitor keeps its names and is never replaced.
    if (!**g) **g = std::make_shared<ParameterMonitor>(ctx.app);
    monitor = ***g;
  }
  if (auto r = monitor->start(); !r) co_return fail(r.error());
  log::out("[ParameterMonitoring] Parameter monitoring started");
  co_return done();
}

rt::Task<CommandResult> stop_parameter_monitoring(CommandContext ctx) {
  auto monitor = monitor_in_slot(ctx);
  if (!monitor) co_return fail(monitor.error());
  if (!*monitor) co_return fail(std::string(kNotInitialized));
  if (auto r = (*monitor)->stop(); !r) co_return fail(r.error());
  log::out("[ParameterMonitoring] Parameter monitoring stopped");
  co_return done();
}

rt::Task<CommandResult> is_parameter_monitoring_running(CommandContext ctx) {
  auto monitor = monitor_in_slot(ctx);
  if (!monitor) co_return fail(monitor.error());
  co_return OJson(*monitor && (*monitor)->is_running());
}

rt::Task<CommandResult> add_parameter_to_monitor(CommandContext ctx) {
  auto name = ctx.arg<std::string>("parameterName");
  if (!name) co_return fail(name.error());
  if (is_blank(*name)) co_return fail(std::string(kEmptyName));
  auto monitor = monitor_in_slot(ctx);
  if (!monitor) co_return fail(monitor.error());
  if (!*monitor) co_return fail(std::string(kNotInitialized));
  if (auto r = (*monitor)->add_parameter(*name); !r) co_return fail(r.error());
  co_return done();
}

rt::Task<CommandResult> remove_parameter_from_monitor(CommandContext ctx) {
  auto name = ctx.arg<std::string>("parameterName");
  if (!name) co_return fail(name.error());
  auto monitor = monitor_in_slot(ctx);
  if (!monitor) co_return fail(monitor.error());
  if (!*monitor) co_return fail(std::string(kNotInitialized));
  if (auto r = (*monitor)->remove_parameter(*name); !r) co_return fail(r.error());
  co_return done();
}

rt::Task<CommandResult> get_monitored_parameters(CommandContext ctx) {
  auto monitor = monitor_in_slot(ctx);
  if (!monitor) co_return fail(monitor.error());
  OJson names = OJson::array();
  if (*monitor)
    for (auto& n : (*monitor)->get_monitored_parameters()) names.push_back(std::move(n));
  co_return names;
}

rt::Task<CommandResult> handle_mox_parameter_response(CommandContext ctx) {
  ParameterValueResponse report;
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
  if (!*monitor) co_return fail(std::string(kNotInitialized));
  if (auto r = (*monitor)->handle_parameter_response(std::move(report)); !r) co_return fail(r.error());
  co_return done();
}

// The latest value the page reported for a watched name, with its range.
rt::Task<CommandResult> get_current_parameter_value(CommandContext ctx) {
  auto name = ctx.arg<std::string>("parameterName");
  if (!name) co_return fail(name.error());
  if (is_blank(*name)) co_return fail(std::string(kEmptyName));
  log::out("[Commands] Immediate parameter value request for: {}", log::escape(*name));
  auto monitor = monitor_in_slot(ctx);
  if (!monitor) co_return fail(monitor.error());
  if (!*monitor) co_return fail(std::string(kNotInitialized));
  auto value = (*monitor)->last_known_value(*name);
  if (!value) co_return fail(value.error());
  co_return answer(*value);
}

}  // namespace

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

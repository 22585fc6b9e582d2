/*
 * Registers the five condition commands of manual controllers. Each handler reads its arguments
 * first and fails on the first one missing. It then locks the shared controller registry and does
 * all its reading or writing under that one hold; a failed lock ends the command with the lock's
 * error text. Answers come from the helpers in the conditions module, which expect their caller to
 * hold the lock.
 */
#include "common/log.h"
#include "mox_parameters/controllers/manual/commands.h"
#include "mox_parameters/controllers/manual/conditions.h"

namespace kelvane::manual {
namespace {

constexpr std::string_view kControllerNotFound = "Controller not found";

rt::Task<CommandResult> update_parameter_conditions(CommandContext ctx) {
  auto id = ctx.arg<std::string>("controllerId");
  if (!id) co_return fail(id.error());
  auto settings = ctx.arg<ConditionalSettings>("conditionalSettings");
  if (!settings) co_return fail(settings.error());
  // Copied before the settings are moved into the controller below, so the log line after the hold
  // still reads a live value.
  bool enabled = settings->enabled;
  {
    // Checked and stored in one hold: a source cannot go away in between.
    auto s = ctx.state<SharedControllerState>()->lock();
    if (!s) co_return fail(s.error());
    // Every source is checked before the controller is looked up, so an invalid source is reported
    // even when the id is unknown.
    for (const auto& c : settings->conditions)
      if (!resolve_source((*s)->controllers, c.source))
        co_return fail(fmt::format("Invalid condition source: '{}' - only other custom input parameters are allowed",
                                   c.source));
    auto it = (*s)->controllers.find(*id);
    if (it == (*s)->controllers.end()) co_return fail(std::string(kControllerNotFound));
    it->second.conditional_settings = std::move(*settings);
  }
  log::out("[CustomParameterController] Updated conditions for controller '{}' - Enabled: {}", log::escape(*id), enabled);
  co_return done();
}

rt::Task<CommandResult> evaluate_parameter_conditions(CommandContext ctx) {
  auto id = ctx.arg<std::string>("controllerId");
  if (!id) co_return fail(id.error());
  auto s = ctx.state<SharedControllerState>()->lock();
  if (!s) co_return fail(s.error());
  // Statuses are built for every controller and then one is picked, because resolving a
  // condition's sources needs the whole registry.
  auto statuses = collect_condition_statuses((*s)->controllers);
  auto it = statuses.find(*id);
  if (it == statuses.end()) co_return fail(std::string(kControllerNotFound));
  co_return answer(it->second);
}

rt::Task<CommandResult> get_available_condition_sources(CommandContext ctx) {
  std::vector<std::string> names;
  {
    auto s = ctx.state<SharedControllerState>()->lock();
    if (!s) co_return fail(s.error());
    // The names are copied out inside the hold because active_controllers returns pointers into
    // the registry.
    for (const auto* c : active_controllers((*s)->controllers)) names.push_back(c->parameter_name);
  }
  co_return answer(names);
}

rt::Task<CommandResult> get_condition_status_all(CommandContext ctx) {
  auto s = ctx.state<SharedControllerState>()->lock();
  if (!s) co_return fail(s.error());
  co_return answer(collect_condition_statuses((*s)->controllers));
}

rt::Task<CommandResult> validate_condition_sources(CommandContext ctx) {
  auto id = ctx.arg<std::string>("controllerId");
  if (!id) co_return fail(id.error());
  auto s = ctx.state<SharedControllerState>()->lock();
  if (!s) co_return fail(s.error());
  // An unknown id answers an empty list, not an error.
  co_return answer(invalid_condition_sources(*id, (*s)->controllers));
}

}  // namespace

void register_condition_commands(CommandTable& table) {
  table.add("update_parameter_conditions", update_parameter_conditions);
  table.add("evaluate_parameter_conditions", evaluate_parameter_conditions);
  table.add("get_available_condition_sources", get_available_condition_sources);
  table.add("get_condition_status_all", get_condition_status_all);
  table.add("validate_condition_sources", validate_condition_sources);
}

}  // namespace kelvane::manual

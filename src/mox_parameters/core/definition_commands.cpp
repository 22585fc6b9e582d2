// Commands over the program's own definitions: check, create, delete, ask, list.
#include <fmt/format.h>

#include "common/clock.h"
#include "common/log.h"
#include "mox_parameters/core/relay_requests.h"
#include "mox_parameters/core/simple_commands.h"
#include "mox_parameters/core/validation.h"

namespace kelvane::mox {
namespace {

using ManagerLock = sync::Mutex<MOXParameterManager>;

// The argument must decode as a CustomParameter under the key "parameter"; everything past that is
// left to simple_create_custom_parameter.
rt::Task<CommandResult> create_custom_parameter(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  auto parameter = ctx.arg<CustomParameter>("parameter");
  if (!parameter) co_return fail(parameter.error());
  if (auto created = simple_create_custom_parameter(ctx.app, manager, *parameter); !created)
    co_return fail(created.error());
  co_return done();
}

rt::Task<CommandResult> create_multiple_custom_parameters(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  auto parameters = ctx.arg<std::vector<CustomParameter>>("parameters");
  if (!parameters) co_return fail(parameters.error());
  std::vector<std::string> errors;
  // A malformed list fails the whole command before any creation. Otherwise every entry is tried
  // even after a failure, and a failure of the third entry reads "Parameter 2: …". An empty answer
  // means all were created.
  for (std::size_t i = 0; i < parameters->size(); ++i)
    if (auto created = simple_create_custom_parameter(ctx.app, manager, (*parameters)[i]); !created)
      errors.push_back(fmt::format("Parameter {}: {}", i, created.error()));
  co_return answer(errors);
}

rt::Task<CommandResult> delete_custom_parameter(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  auto name = ctx.arg<std::string>("parameterName");
  if (!name) co_return fail(name.error());
  // Only the program's own definitions can be deleted here; an active parameter of that name
  // answers not found.
  auto known = with_state(manager, [&](ParameterManagerState& s) { return s.custom_parameters.contains(*name); });
  if (!known) co_return fail(known.error());
  if (!*known) co_return fail(fmt::format("Parameter '{}' not found", *name));
  // The emit comes before the erase and outside any lock, so a failed emit leaves the definition
  // stored.
  if (auto sent = emit_parameter_request(ctx.app, delete_parameter_request(*name)); !sent) co_return fail(sent.error());
  auto erased = with_state(manager, [&](ParameterManagerState& s) {
    s.custom_parameters.erase(*name);
    s.last_sync = clock::system_now();
  });
  if (!erased) co_return fail(erased.error());
  co_return done();
}

// The page's report that VTube Studio answered a relayed creation with an error, or an injection with
// "not found": the definition was stored when its request went out, and goes again so that a corrected
// retry is not "already exists"; injections into the name are refused until then.
rt::Task<CommandResult> reject_custom_parameter(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  auto name = ctx.arg<std::string>("parameterName");
  // All three arguments must decode before any state changes.
  if (!name) co_return fail(name.error());
  auto error_id = ctx.arg<std::int64_t>("errorId");
  if (!error_id) co_return fail(error_id.error());
  auto message = ctx.arg<std::string>("message");
  if (!message) co_return fail(message.error());
  {
    // refuse_claim marks only a name still claimed, so the pending store_created_parameter will
    // drop the claim and store nothing. mark_missing makes refuse_missing reject injections into
    // the name until a later store unmarks it.
    auto m = manager->lock();
    if (!m) co_return fail(m.error());
    // The answer can overtake the store that follows the emit.
    (*m)->refuse_claim(*name);
    (*m)->mark_missing(*name);
    auto s = (*m)->state.lock();
    if (!s) co_return fail(s.error());
    // last_sync moves only when a stored definition was actually erased.
    if ((*s)->custom_parameters.erase(*name) > 0) (*s)->last_sync = clock::system_now();
  }
  log::out("[MOX] VTube Studio refused parameter {} (error {}): {}", log::escape(*name), *error_id,
           log::escape(*message));
  co_return done();
}

rt::Task<CommandResult> validate_custom_parameter_cmd(CommandContext ctx) {
  auto parameter = ctx.arg<CustomParameter>("parameter");
  if (!parameter) co_return fail(parameter.error());
  // Success answers plain true; an invalid parameter answers its validation error, not false.
  if (auto valid = validate_custom_parameter(ctx.state<ManagerLock>(), *parameter); !valid) co_return fail(valid.error());
  co_return OJson(true);
}

rt::Task<CommandResult> parameter_exists(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  auto name = ctx.arg<std::string>("parameterName");
  if (!name) co_return fail(name.error());
  // Counts active parameters too, so this can be true for a name that delete_custom_parameter
  // reports as not found.
  auto exists = with_state(manager, [&](ParameterManagerState& s) {
    return s.active_parameters.contains(*name) || s.custom_parameters.contains(*name);
  });
  if (!exists) co_return fail(exists.error());
  co_return OJson(*exists);
}

rt::Task<CommandResult> get_custom_parameters(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  // Lists only the program's own definitions, not the active parameters.
  auto list = with_state(manager, [](ParameterManagerState& s) { return values_of(s.custom_parameters); });
  if (!list) co_return fail(list.error());
  co_return answer(*list);
}

}  // namespace

void register_definition_commands(CommandTable& table) {
  table.add("create_custom_parameter", create_custom_parameter);
  table.add("create_multiple_custom_parameters", create_multiple_custom_parameters);
  table.add("delete_custom_parameter", delete_custom_parameter);
  table.add("reject_custom_parameter", reject_custom_parameter);
  table.add("validate_custom_parameter_cmd", validate_custom_parameter_cmd);
  table.add("parameter_exists", parameter_exists);
  table.add("get_custom_parameters", get_custom_parameters);
}

}  // namespace kelvane::mox

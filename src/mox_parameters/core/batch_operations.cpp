/*
 * Creates and deletes a controller's parameter group one name at a time against the shared
 * parameter manager. Creation first claims each name under the manager lock, and a name already
 * claimed, active or custom is skipped. A claimed name is then emitted and stored; if the emit
 * fails, the claim is released before the task fails. Deletion emits for every name and counts
 * only the names actually erased from custom_parameters. The two command wrappers take the manager
 * from the command context and answer done or the error, dropping the counts.
 */
#include "mox_parameters/core/batch_operations.h"

#include "common/log.h"
#include "mox_parameters/core/relay_requests.h"

namespace kelvane::mox {
namespace {

enum class Known { No, Yes };

Result<Known> claim(const SharedParameterManager& manager, const std::string& name) {
  auto m = manager->lock();
  if (!m) return fail(m.error());
  // claim_new_name returns true when it took a free name, which maps to Known::No: not known
  // before this call.
  return (*m)->claim_new_name(name) ? Known::No : Known::Yes;
}

Result<bool> remove_definition(const SharedParameterManager& manager, const std::string& name) {
  auto m = manager->lock();
  if (!m) return fail(m.error());
  auto s = (*m)->state.lock();
  if (!s) return fail(s.error());
  return (*s)->custom_parameters.erase(name) > 0;
}

}  // namespace

rt::Task<Result<BatchResult>> batch_create_parameters(std::vector<CustomParameter> definitions,
                                                      SharedParameterManager manager, Emitter& app, std::string tag) {
  log::out("[{}] Creating {} parameters in MOX", tag, definitions.size());
  BatchResult result;
  for (const auto& definition : definitions) {
    auto known = claim(manager, definition.parameter_name);
    if (!known) co_return fail(known.error());
    if (*known == Known::Yes) {
      log::out("[{}] Parameter {} already exists, skipping", tag, log::escape(definition.parameter_name));
      ++result.skipped;
      continue;
    }
    // The emit runs outside the manager lock, but the name stays claimed meanwhile, so a
    // concurrent create of the same name is skipped.
    if (auto sent = emit_parameter_request(app, create_parameter_request(definition)); !sent) {
      release_claim(manager, definition.parameter_name);
      co_return fail(sent.error());
    }
    // store_created_parameter ends the claim; if the page refused the name meanwhile, nothing is
    // stored, yet the name still counts in created.
    if (auto stored = store_created_parameter(manager, definition, false); !stored) co_return fail(stored.error());
    ++result.created;
  }
  log::out("[{}] Controller toggled ON - {} parameters created, {} skipped", tag, result.created, result.skipped);
  co_return result;
}

rt::Task<Result<BatchResult>> batch_delete_parameters(std::vector<std::string> names, SharedParameterManager manager,
                                                      Emitter& app, std::string tag) {
  BatchResult result;
  for (const auto& name : names) {
    // The page may have missed it, but the name goes from the registry all the same.
    (void)emit_parameter_request(app, delete_parameter_request(name));
    auto removed = remove_definition(manager, name);
    if (!removed) co_return fail(removed.error());
    // Names absent from custom_parameters are not counted, so deleted can be less than
    // names.size().
    if (*removed) ++result.deleted;
  }
  log::out("[{}] Controller toggled OFF - {} parameters deleted", tag, result.deleted);
  co_return result;
}

rt::Task<CommandResult> create_group_command(CommandContext ctx, std::vector<CustomParameter> definitions,
                                             std::string tag) {
  auto r = co_await batch_create_parameters(std::move(definitions), ctx.state<sync::Mutex<MOXParameterManager>>(),
                                            ctx.app, std::move(tag));
  if (!r) co_return fail(r.error());
  co_return done();
}

rt::Task<CommandResult> delete_group_command(CommandContext ctx, std::vector<std::string> names, std::string tag) {
  auto r = co_await batch_delete_parameters(std::move(names), ctx.state<sync::Mutex<MOXParameterManager>>(), ctx.app,
                                            std::move(tag));
  if (!r) co_return fail(r.error());
  co_return done();
}

}  // namespace kelvane::mox

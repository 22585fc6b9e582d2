/*
 * Tracks parameter names for the manager. claimed_ holds names whose creation is in flight,
 * refused_ the claimed names the page rejected, and the state's active and custom maps the known
 * names. A name is taken when it is claimed or in either map, so claim_new_name grants a free name
 * once. store_created_parameter ends a claim: a refused one stores nothing, and otherwise the
 * definition is stored and unmarked as missing.
 */
#include "mox_parameters/core/manager.h"

#include <fmt/format.h>

#include "common/clock.h"

namespace kelvane::mox {

bool MOXParameterManager::parameter_exists(std::string_view name) {
  auto s = state.lock();
  // A poisoned state lock makes every name look absent, so name_taken then rests on claimed_
  // alone.
  if (!s) return false;
  std::string key(name);
  return (*s)->active_parameters.contains(key) || (*s)->custom_parameters.contains(key);
}

bool MOXParameterManager::name_taken(const std::string& name) {
  return claimed_.contains(name) || parameter_exists(name);
}

bool MOXParameterManager::claim_new_name(const std::string& name) {
  if (name_taken(name)) return false;
  claimed_.insert(name);
  return true;
}

bool MOXParameterManager::drop_claim(const std::string& name) {
  claimed_.erase(name);
  // Both sets lose the name either way; the return tells a refused creation from an accepted one.
  return refused_.erase(name) > 0;
}

bool MOXParameterManager::refuse_claim(const std::string& name) {
  // A name not claimed cannot be refused: it returns false and changes nothing.
  if (!claimed_.contains(name)) return false;
  refused_.insert(name);
  return true;
}

SharedParameterManager make_parameter_manager_state(ParameterManagerConfig config) {
  return std::make_shared<sync::Mutex<MOXParameterManager>>(std::in_place, std::move(config));
}

void release_claim(const SharedParameterManager& manager, const std::string& name) {
  if (auto m = manager->lock()) (*m)->drop_claim(name);
}

Result<void> refuse_missing(const SharedParameterManager& manager, const std::vector<ParameterValue>& values) {
  // Injection needs no other manager state, so a poisoned lock only loses the refusals.
  auto m = manager->lock();
  if (!m) return {};
  // Stops at the first value whose id is marked missing and names it in the error.
  for (const auto& v : values)
    if ((*m)->is_missing(v.id)) return fail(fmt::format("Parameter '{}' is not in VTube Studio", v.id));
  return {};
}

Result<void> store_created_parameter(const SharedParameterManager& manager, const CustomParameter& parameter,
                                     bool touch_last_sync) {
  auto m = manager->lock();
  if (!m) return fail(m.error());
  // A refused creation answers success without storing, since reject_custom_parameter has already
  // removed the definition.
  if ((*m)->drop_claim(parameter.parameter_name)) return {};
  (*m)->unmark_missing(parameter.parameter_name);
  auto s = (*m)->state.lock();
  if (!s) return fail(s.error());
  (*s)->custom_parameters.insert_or_assign(parameter.parameter_name, parameter);
  if (touch_last_sync) (*s)->last_sync = clock::system_now();
  return {};
}

}  // namespace kelvane::mox

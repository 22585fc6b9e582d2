#include "mox_parameters/core/simple_commands.h"

#include <cmath>

#include <fmt/format.h>

#include "common/utf8.h"
#include "mox_parameters/core/relay_requests.h"
#include "mox_parameters/core/validation.h"

namespace kelvane::mox {

namespace {

// Creation's "already exists" check; with `claim` the free name is claimed for that creation.
Result<void> name_free(const SharedParameterManager& manager, const std::string& name, bool claim) {
  auto m = manager->lock();
  if (!m) return fail(m.error());
  if (claim ? !(*m)->claim_new_name(name) : (*m)->name_taken(name))
    return fail(fmt::format("Parameter '{}' already exists", name));
  return {};
}

}  // namespace

Result<void> validate_custom_parameter(const SharedParameterManager& manager, const CustomParameter& parameter) {
  return validate_new_parameter(parameter, [&] { return name_free(manager, parameter.parameter_name, false); });
}

Result<void> simple_create_custom_parameter(Emitter& app, const SharedParameterManager& manager,
                                            const CustomParameter& parameter) {
  bool claimed = false;
  auto valid = validate_new_parameter(parameter, [&]() -> Result<void> {
    auto free = name_free(manager, parameter.parameter_name, true);
    claimed = free.has_value();
    return free;
  });
  if (!valid) {
    if (claimed) release_claim(manager, parameter.parameter_name);
    return valid;
  }
  if (auto sent = emit_parameter_request(app, create_parameter_request(parameter)); !sent) {
    release_claim(manager, parameter.parameter_name);
    return sent;
  }
  return store_created_parameter(manager, parameter, true);
}

Result<void> simple_inject_parameter_data(Emitter& app, const std::vector<ParameterValue>& values, bool face_found) {
  for (const auto& v : values) {
    if (utf8::is_blank(v.id)) return fail("Parameter ID cannot be empty");
    if (!std::isfinite(v.value)) return fail("Parameter value must be finite");
    if (auto accepted = validate_injected_value(v); !accepted) return fail(accepted.error());
  }
  return emit_parameter_request(app, inject_parameter_data_request(values, face_found));
}

void register_commands(CommandTable& table) {
  register_definition_commands(table);
  register_state_commands(table);
}

}  // namespace kelvane::mox

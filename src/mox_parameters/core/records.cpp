#include "mox_parameters/core/records.h"

#include <fmt/format.h>

#include "common/text.h"

namespace kelvane::mox {

ParameterManagerConfig default_parameter_manager_config() {
  return ParameterManagerConfig{100, 100, true, {-1.0, 1.0}};
}

Result<OJson> write_parameter_manager_state(const ParameterManagerState& state) {
  OJson last_sync(nullptr);
  if (state.last_sync) {
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(state.last_sync->time_since_epoch());
    if (since.count() < 0) return fail("SystemTime must be later than UNIX_EPOCH");
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    last_sync = OJson::object();
    last_sync["secs_since_epoch"] = static_cast<std::uint64_t>(secs.count());
    last_sync["nanos_since_epoch"] = static_cast<std::uint32_t>((since - secs).count());
  }
  OJson out = OJson::object();
  out["is_connected"] = state.is_connected;
  out["active_parameters"] = rec::write(state.active_parameters);
  out["custom_parameters"] = rec::write(state.custom_parameters);
  out["parameter_groups"] = rec::write(state.parameter_groups);
  out["automations"] = rec::write(state.automations);
  out["last_sync"] = std::move(last_sync);
  return out;
}

std::string ParameterError::text() const {
  switch (kind) {
    case Kind::EmptyName: return "Parameter name cannot be empty";
    case Kind::InvalidRange:
      return fmt::format("Invalid parameter range: min ({}) must be less than max ({})", text::f64(min), text::f64(max));
    case Kind::OutOfRange:
      return fmt::format("Parameter value {} is outside valid range [{}, {}]", text::f64(value), text::f64(min),
                         text::f64(max));
    case Kind::CommunicationError: return fmt::format("MOX communication error: {}", message);
    case Kind::SerializationError: return fmt::format("Serialization error: {}", message);
  }
  return message;
}

}  // namespace kelvane::mox

namespace kelvane::rec {

OJson Codec<mox::MappingFunction>::write(const mox::MappingFunction& f) {
  OJson fields = OJson::object();
  std::string_view variant;
  if (auto* l = std::get_if<mox::LinearMapping>(&f)) {
    variant = "Linear";
    fields["scale"] = rec::write(l->scale);
    fields["offset"] = rec::write(l->offset);
  } else if (auto* e = std::get_if<mox::ExponentialMapping>(&f)) {
    variant = "Exponential";
    fields["base"] = rec::write(e->base);
    fields["scale"] = rec::write(e->scale);
  } else if (auto* s = std::get_if<mox::SineMapping>(&f)) {
    variant = "Sine";
    fields["frequency"] = rec::write(s->frequency);
    fields["amplitude"] = rec::write(s->amplitude);
    fields["phase"] = rec::write(s->phase);
  } else {
    variant = "Custom";
    fields["expression"] = std::get<mox::CustomMapping>(f).expression;
  }
  OJson out = OJson::object();
  out[std::string(variant)] = std::move(fields);
  return out;
}

}  // namespace kelvane::rec

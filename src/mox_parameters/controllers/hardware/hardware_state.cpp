#include "mox_parameters/controllers/hardware/hardware_state.h"

#include <fmt/format.h>

namespace kelvane::hardware {

std::string HardwareError::text() const {
  if (kind == Kind::AlreadyStarted) return "Monitoring already started";
  return fmt::format("System information error: {}", detail);
}

}  // namespace kelvane::hardware

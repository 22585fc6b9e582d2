#pragma once
// Where start-up time goes: with KELVANE_STARTUP_TRACE set, one line per step on stderr,
// "[Startup] <ms since exec> <step>". Unset, each step costs one branch.
#include <string_view>

namespace kelvane::startup_trace {

bool enabled();
void step(std::string_view name);

}  // namespace kelvane::startup_trace

#include "shell/state_registry.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>

#include "common/fatal.h"

namespace kelvane {

std::string type_name_of(const std::type_info& t) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && demangled ? demangled : t.name();
  std::free(demangled);
  return out;
}

void StateRegistry::already_managed(const std::type_info& t) {
  fatal(fmt::format("state for type '{}' is already being managed", type_name_of(t)));
}

void StateRegistry::not_managed(const std::type_info& t) {
  fatal(fmt::format("state() called before manage() for {}", type_name_of(t)));
}

}  // namespace kelvane

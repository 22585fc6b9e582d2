#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace kelvane {

void fatal(std::string_view text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  // Other threads may hold locks that static destructors would wait for.
  std::_Exit(101);
}

}  // namespace kelvane

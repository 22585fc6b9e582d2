#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kelvane {

void exit_now(int status) {
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  if (status == 0)
    __lsan_do_leak_check();
  else
    (void)__lsan_do_recoverable_leak_check();
#endif
  std::_Exit(status);
}

void fatal(std::string_view text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  // Other threads may hold locks that static destructors would wait for.
  exit_now(101);
}

}  // namespace kelvane

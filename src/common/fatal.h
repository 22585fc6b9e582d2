#pragma once
#include <string_view>

namespace kelvane {

// A programming error or a start-up that cannot go on: the text goes to standard error, status 101.
[[noreturn]] void fatal(std::string_view text);

// Ends the process at once with `status`, running no exit handler or static destructor. A build
// with LeakSanitizer looks for leaks first, since its own look runs only from exit(): a leak then
// makes a clean end fail (the sanitizer's exit status), and is reported beside any other status.
[[noreturn]] void exit_now(int status);

}  // namespace kelvane

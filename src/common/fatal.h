#pragma once
#include <string_view>

namespace kelvane {

// A programming error or a start-up that cannot go on: the text goes to standard error, status 101.
[[noreturn]] void fatal(std::string_view text);

}  // namespace kelvane

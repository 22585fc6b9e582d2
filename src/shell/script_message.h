#pragma once
// The text of a page's script message, as the page's string holds it.
#include <jsc/jsc.h>

#include <optional>
#include <string>

namespace kelvane {

// The string whole, as UTF-8 with any NUL in it, so the bridge reads all that the page sent and not just
// what comes before a NUL; none when the value is no string.
std::optional<std::string> script_message_text(JSCValue* value);

}  // namespace kelvane

#pragma once
// The JSON library takes a raw NUL for the end of its input, so a value followed by a NUL and anything
// at all reads as that value alone. Our readers refuse it as they refuse any other text after a value.
#include <string_view>

#include "common/result.h"

namespace kelvane {

// For a text the library read as one value: refused with the library's own text where a raw NUL ended
// the reading early.
Result<void> refuse_text_after_nul(std::string_view text);

}  // namespace kelvane

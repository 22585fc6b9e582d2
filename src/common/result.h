#pragma once
// Fallible operations answer their value or the system's human-readable error text.
#include <expected>
#include <string>
#include <utility>

namespace kelvane {

template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace kelvane

#pragma once
// The little UTF-8 handling the general commands need: reading code points, replacing broken bytes,
// and Unicode's notion of white space.
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::general {

// The code point at `pos` and its length in bytes; an ill-formed byte reads as U+FFFD of length 1.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t pos);

// The text with every ill-formed byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Unicode's White_Space property.
bool is_unicode_space(char32_t c);

// Empty, or nothing but white space.
bool is_blank(std::string_view text);

}  // namespace kelvane::general

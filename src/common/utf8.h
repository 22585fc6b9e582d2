#pragma once
// The little UTF-8 handling the back end needs: reading code points, replacing broken bytes, and
// Unicode's notion of white space.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace kelvane::utf8 {

// The code point at `pos` and its length in bytes; an ill-formed byte (stray, truncated, overlong,
// surrogate or beyond U+10FFFF) reads as U+FFFD of length 1.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t pos);

// The text with every ill-formed byte replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Unicode's White_Space property.
bool is_space(char32_t c);

// A code point that breaks, drives or reorders a line when printed: the C0 and C1 controls, DEL,
// the line and paragraph separators, and the bidirectional embeddings, overrides, isolates and marks.
// Outside text in log lines carries these escaped.
bool is_line_control(char32_t c);

// Holds a C0 or C1 control or DEL: what no address or path handed to another program may carry.
bool has_control_character(std::string_view text);

// Empty, or nothing but white space; an ill-formed byte counts as content.
bool is_blank(std::string_view text);

// Code points, not bytes; each ill-formed byte counts as one.
std::size_t code_point_count(std::string_view text);

}  // namespace kelvane::utf8

/*
 * Decodes UTF-8 one code point at a time, and the text-walking functions are built on that
 * decoder. lossy, has_control_character, is_blank and code_point_count each advance by the length
 * it returns. Since an ill-formed byte yields length 1, none of these loops can stall. is_space
 * and is_line_control classify single code points and read no bytes.
 */
#include "common/utf8.h"

namespace kelvane::utf8 {

// Precondition: pos < text.size(), since the lead byte is read without a bounds check.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t pos) {
  constexpr std::pair<char32_t, std::size_t> bad{U'\uFFFD', 1};
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  std::size_t len;
  char32_t cp;
  char32_t min;
  // The lead byte's high bits give the length and keep its payload bits: 110xxxxx gives 2 bytes
  // and 5 bits, 1110xxxx 3 and 4, 11110xxx 4 and 3. A continuation byte or a lead of 0xF8 and up
  // returns bad.
  if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  // A sequence cut off by the end of the text reads as one bad byte, so the next call starts at
  // pos + 1.
  if (pos + len > text.size()) return bad;
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char c = byte(pos + i);
    if ((c & 0xC0) != 0x80) return bad;
    // Each continuation adds 6 bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (c & 0x3F);
  }
  // min rejects overlong forms: C0 80 decodes to 0, below 0x80, and is bad.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad;
  return {cp, len};
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto [cp, len] = next_code_point(bytes, i);
    // A real U+FFFD in the input decodes with length 3 and is copied. Only a length-1 result at a
    // byte of 0x80 or more is a broken byte, and it is written as the three bytes of U+FFFD.
    if (cp == U'\uFFFD' && len == 1 && static_cast<unsigned char>(bytes[i]) >= 0x80)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_line_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, len] = next_code_point(text, i);
    // An ill-formed byte decodes to U+FFFD, so it never counts as a control here.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    i += len;
  }
  return false;
}

bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, len] = next_code_point(text, i);
    if (!is_space(cp)) return false;
    i += len;
  }
  return true;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  // n counts loop turns, one per code point; each turn moves at least one byte, so the loop ends.
  for (std::size_t i = 0; i < text.size(); ++n) i += next_code_point(text, i).second;
  return n;
}

}  // namespace kelvane::utf8

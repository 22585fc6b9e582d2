/*
 * Converts text to and from percent-encoded URL form, and cuts an address off before its query or
 * fragment. The mode picks which bytes stay literal and how a blank is written. Encoding and
 * decoding are separate loops that share only that mode. Decoding uses the local hex_value to tell
 * a real escape from a plain '%'.
 */
#include "common/url.h"

namespace kelvane {
namespace {

// Maps one hex digit of either case to 0 to 15, and any other char to -1, which url_decode takes
// as a malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// find_first_of gives npos when neither '?' nor '#' occurs, and substr clamps npos to the whole
// view, so such an address comes back whole; "a/b#x?y" gives "a/b".
std::string_view url_without_query(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

std::string url_encode(std::string_view text, UrlEncoding mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string_view kept = mode == UrlEncoding::Form ? "*-._" : "-._~";
  std::string out;
  for (unsigned char c : text) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || (c != 0 && kept.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && mode == UrlEncoding::Form) {
      out += '+';
    } else {
      out += '%';
      // High nibble first, then low: byte 0xE9 becomes "%E9".
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::string url_decode(std::string_view text, UrlEncoding mode) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // i + 2 < size needs both digits present, so a '%' within the last two bytes is copied as it
    // stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    // '+' turns into a blank only in Form mode and only outside an escape: "%2B" decodes to '+' in
    // either mode.
    out.push_back(text[i] == '+' && mode == UrlEncoding::Form ? ' ' : text[i]);
  }
  return out;
}

}  // namespace kelvane

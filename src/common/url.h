#pragma once
// Percent-encoding of URL parts, both ways.
#include <string>
#include <string_view>

namespace kelvane {

enum class UrlEncoding {
  // application/x-www-form-urlencoded as the URL standard serialises it: letters, digits and "*-._"
  // unchanged, a blank as '+' (and '+' read back as a blank).
  Form,
  // RFC 3986's unreserved characters (letters, digits, "-._~") unchanged, a blank as %20.
  Unreserved,
};

// Every byte not kept by `mode` as '%' and two upper-case hexadecimal digits.
std::string url_encode(std::string_view text, UrlEncoding mode);

// The address up to its query or fragment, which may carry a token: what a log line may show of it.
std::string_view url_without_query(std::string_view url);

// %XX escapes decoded (a malformed one is kept as written); with Form, '+' reads as a blank.
std::string url_decode(std::string_view text, UrlEncoding mode);

}  // namespace kelvane

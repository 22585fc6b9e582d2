/*
 * Formats numbers, strings and times as text. Floats go through `to_chars` in scientific form,
 * which gives the shortest digits that read back to the same value, and `positional` rewrites
 * those digits as plain decimal. Strings are quoted and escaped one code point at a time. Times
 * become RFC 3339 UTC with a trimmed fraction, or whole Unix milliseconds that stop at zero.
 */
#include "common/text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <ctime>

#include "common/clock.h"
#include "common/utf8.h"

namespace kelvane::text {
namespace {

// Turns the shortest scientific form ("-1.2345e+02") into positional digits.
std::string positional(std::string_view sci) {
  std::string out;
  size_t i = 0;
  if (sci[i] == '-') {
    out += '-';
    ++i;
  }
  size_t e = sci.find('e');
  std::string digits;
  for (size_t k = i; k < e; ++k)
    if (sci[k] != '.') digits += sci[k];
  int exp = 0;
  // `from_chars` accepts no leading '+', so the exponent is read from past it.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  // value = 0.d1d2d3... * 10^(exp+1)
  int point = exp + 1;  // digits before the decimal point
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // "1.5e-03" gives digits "15" and point -2, so this writes "0.", "00" and "15": 0.0015.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    // "1.2e+03" gives digits "12" and point 4, so two zeros are added: "1200".
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    // "-1.2345e+02" gives digits "12345" and point 3: "-123.45".
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

template <class F>
std::string shortest(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Zero is answered before `to_chars`, keeping the sign of negative zero.
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return positional(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

void escape_char_into(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\0': out += "\\0"; break;
    default:
      if (c < 0x20 || c == 0x7f)
        out += fmt::format("\\u{{{:x}}}", c);
      else
        out += static_cast<char>(c);
  }
}

}  // namespace

std::string f64(double value) { return shortest(value); }
std::string f32(float value) { return shortest(value); }

std::string f64_with_point(double value) {
  std::string s = shortest(value);
  // NaN and the infinities stay bare; "1e+20" becomes "100000000000000000000.0".
  if (std::isfinite(value) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string debug_str(std::string_view value) {
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size();) {
    auto [cp, len] = utf8::next_code_point(value, i);
    if (cp >= 0x80 && utf8::is_line_control(cp))
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    else
      for (std::size_t k = i; k < i + len; ++k) escape_char_into(out, static_cast<unsigned char>(value[k]));
    i += len;
  }
  out += '"';
  return out;
}

std::string debug_opt_str(const std::optional<std::string>& value) {
  if (!value) return "None";
  return "Some(" + debug_str(*value) + ")";
}

std::string rfc3339(std::chrono::system_clock::time_point t, UtcMark mark) {
  using namespace std::chrono;
  auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  auto secs = ns_total / 1'000'000'000;
  auto nanos = ns_total % 1'000'000'000;
  // Division truncates toward zero, so a time before the epoch is floored here: -1.5 s gives secs
  // -2 and nanos 500000000.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= 1;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    // The fraction is trimmed to 3, 6 or 9 digits; 1500000 ns is not whole milliseconds but is
    // whole microseconds, so it gives ".001500".
    if (nanos % 1'000'000 == 0)
      out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1000 == 0)
      out += fmt::format(".{:06}", nanos / 1000);
    else
      out += fmt::format(".{:09}", nanos);
  }
  out += mark == UtcMark::Z ? "Z" : "+00:00";
  return out;
}

std::string rfc3339_now(UtcMark mark) { return rfc3339(clock::system_now(), mark); }

std::uint64_t unix_ms(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // A time before the epoch gives 0 rather than wrapping.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t unix_ms_now() { return unix_ms(clock::system_now()); }

}  // namespace kelvane::text

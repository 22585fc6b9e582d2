/*
 * Splits a ws or wss address into the TLS flag, host, port, request target and Host header value
 * that a connection needs. Anything it cannot use is refused with a message that quotes the
 * address. The parse runs left to right: scheme, then the fragment is dropped, then the authority
 * up to the first / or ?, then a bracketed IPv6 host or a plain host, then the port, and finally
 * the target.
 */
#include "shell_net/websocket_url.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "common/text.h"

namespace kelvane::shell_net {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string refuse(std::string_view url, std::string_view why) {
  return fmt::format("invalid WebSocket URL {}: {}", text::debug_str(url), why);
}

// Host bytes are only checked, never decoded, so a '%' is kept as written.
bool host_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '%'; }

}  // namespace

Result<WebSocketUrl> parse_websocket_url(std::string_view url) {
  WebSocketUrl out;
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return fail(refuse(url, "no scheme"));
  auto scheme = url.substr(0, sep);
  if (iequals(scheme, "ws"))
    out.tls = false;
  else if (iequals(scheme, "wss"))
    out.tls = true;
  else
    return fail(refuse(url, "the scheme must be ws or wss"));

  auto rest = url.substr(sep + 3);
  auto fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  auto path_at = rest.find_first_of("/?");
  auto authority = rest.substr(0, path_at);
  std::string_view target = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
  if (authority.find('@') != std::string_view::npos) return fail(refuse(url, "user information is not supported"));

  std::string_view host, port_text;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail(refuse(url, "unclosed IPv6 address"));
    host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail(refuse(url, "unexpected text after the IPv6 address"));
      port_text = after.substr(1);
    }
    for (unsigned char c : host)
      if (!std::isxdigit(c) && c != ':' && c != '.') return fail(refuse(url, "invalid IPv6 address"));
  } else {
    // The last colon splits off the port, so "h:80" gives host h and port 80. Any extra colon
    // stays in the host, where host_char refuses it.
    auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    for (unsigned char c : host)
      if (!host_char(c)) return fail(refuse(url, "invalid host"));
  }
  if (host.empty()) return fail(refuse(url, "no host"));

  std::uint16_t default_port = out.tls ? 443 : 80;
  out.port = default_port;
  if (!port_text.empty()) {
    unsigned value = 0;
    // from_chars stops at the first non-digit, so "80x" fails the end check. An empty port after a
    // colon never gets here and keeps the default port.
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 || value > 65535)
      return fail(refuse(url, "invalid port"));
    out.port = static_cast<std::uint16_t>(value);
  }
  out.host = std::string(host);
  out.target = target.empty() ? std::string("/") : std::string(target);
  if (out.target.front() == '?') out.target.insert(out.target.begin(), '/');
  for (unsigned char c : out.target)
    if (c <= 0x20 || c == 0x7f) return fail(refuse(url, "invalid character in the path"));
  // Only an IPv6 host can still hold a colon here, so it gets its brackets back for the header.
  // Example: ::1 on port 8080 gives "[::1]:8080", while h on wss with port 443 gives just "h".
  bool v6 = out.host.find(':') != std::string::npos;
  std::string shown = v6 ? fmt::format("[{}]", out.host) : out.host;
  out.host_header = out.port == default_port ? shown : fmt::format("{}:{}", shown, out.port);
  return out;
}

}  // namespace kelvane::shell_net

/*
 * Checks addresses taken from the environment before they replace a default: each check either
 * answers the accepted value or logs why it refused and answers nothing. Both https and wss values
 * go through the WebSocket URL parser, the https one after its scheme is swapped.
 */
#include "shell_net/outside_address.h"

#include <cctype>
#include <cstdlib>

#include "common/log.h"
#include "shell_net/websocket_url.h"

namespace kelvane::shell_net {
namespace {

bool has_scheme(std::string_view url, std::string_view scheme) {
  if (url.size() < scheme.size() + 3) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return url.substr(scheme.size(), 3) == "://";
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

void refuse_override(std::string_view tag, const char* name, std::string_view why) {
  log::err("{} Ignoring {}: {}; keeping the default", tag, name, why);
}

std::optional<tls::HttpsHost> https_host_override(std::string_view tag, const char* name, const std::string& url) {
  if (!has_scheme(url, "https")) {
    refuse_override(tag, name, "the address must start with https://");
    return std::nullopt;
  }
  // The authority's rules are the WebSocket reader's; only the scheme differs.
  auto parsed = parse_websocket_url("wss" + url.substr(5));
  if (!parsed) {
    refuse_override(tag, name, parsed.error());
    return std::nullopt;
  }
  // Any target other than "/" is refused as a path or query.
  if (parsed->target != "/") {
    refuse_override(tag, name, "the address must name a host only, without a path or query");
    return std::nullopt;
  }
  // The reader drops a fragment; a value that holds one is not the address it looks like.
  if (url.find('#') != std::string::npos) {
    refuse_override(tag, name, "the address must name a host only, without a fragment");
    return std::nullopt;
  }
  return tls::HttpsHost{parsed->host, parsed->port};
}

std::optional<std::string> wss_url_override(std::string_view tag, const char* name, const std::string& url) {
  if (!has_scheme(url, "wss")) {
    refuse_override(tag, name, "the address must start with wss://");
    return std::nullopt;
  }
  auto parsed = parse_websocket_url(url);
  if (!parsed) {
    refuse_override(tag, name, parsed.error());
    return std::nullopt;
  }
  // The accepted value is the caller's text unchanged, not a form rebuilt from the parse.
  return url;
}

}  // namespace kelvane::shell_net

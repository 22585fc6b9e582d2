#include "twitch/endpoint_overrides.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/log.h"
#include "common/tls_client.h"
#include "shell_net/websocket_url.h"

namespace kelvane::twitch {
namespace {

bool has_scheme(std::string_view url, std::string_view scheme) {
  if (url.size() < scheme.size() + 3) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return url.substr(scheme.size(), 3) == "://";
}

void refuse(const char* name, std::string_view why) {
  log::err("[TwitchEndpoints] Ignoring {}: {}; keeping the default", name, why);
}

// An https:// address of a host (and port) alone: the requests' paths are Twitch's own.
std::optional<tls::HttpsHost> https_host(const char* name, const std::string& url) {
  if (!has_scheme(url, "https")) {
    refuse(name, "the address must start with https://");
    return std::nullopt;
  }
  // The authority's rules are the WebSocket reader's; only the scheme differs.
  auto parsed = shell_net::parse_websocket_url("wss" + url.substr(5));
  if (!parsed) {
    refuse(name, parsed.error());
    return std::nullopt;
  }
  if (parsed->target != "/") {
    refuse(name, "the address must name a host only, without a path or query");
    return std::nullopt;
  }
  return tls::HttpsHost{parsed->host, parsed->port};
}

std::optional<std::string> wss_url(const char* name, const std::string& url) {
  if (!has_scheme(url, "wss")) {
    refuse(name, "the address must start with wss://");
    return std::nullopt;
  }
  auto parsed = shell_net::parse_websocket_url(url);
  if (!parsed) {
    refuse(name, parsed.error());
    return std::nullopt;
  }
  return url;
}

std::optional<std::string> read_pem(const char* name, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || text.str().empty()) {
    refuse(name, fmt::format("cannot read {}", log::escape(path)));
    return std::nullopt;
  }
  return text.str();
}

}  // namespace

TwitchOutsideEndpoints read_endpoint_overrides(const EnvLookup& env) {
  TwitchOutsideEndpoints out;
  auto taken = [&out](const char* name) {
    out.overridden = true;
    log::out("[TwitchEndpoints] {} taken from the environment", name);
  };
  if (auto url = env(kIdentityUrlEnv)) {
    if (auto host = https_host(kIdentityUrlEnv, *url)) {
      out.oauth.identity = *host;
      taken(kIdentityUrlEnv);
    }
  }
  if (auto url = env(kHelixUrlEnv)) {
    if (auto host = https_host(kHelixUrlEnv, *url)) {
      out.oauth.helix = *host;
      out.eventsub.helix_host = host->host;
      out.eventsub.helix_port = host->port;
      taken(kHelixUrlEnv);
    }
  }
  if (auto url = env(kEventSubUrlEnv)) {
    if (auto checked = wss_url(kEventSubUrlEnv, *url)) {
      out.eventsub.websocket_url = *checked;
      taken(kEventSubUrlEnv);
    }
  }
  if (auto path = env(kExtraCaFileEnv)) {
    if (auto pem = read_pem(kExtraCaFileEnv, *path)) {
      auto context = tls::make_client_context(*pem);
      if (!context) {
        refuse(kExtraCaFileEnv, context.error());
      } else {
        out.oauth.tls = std::move(*context);
        out.eventsub.extra_ca_pem = std::move(*pem);
        taken(kExtraCaFileEnv);
      }
    }
  }
  return out;
}

TwitchOutsideEndpoints endpoint_overrides_from_environment() {
  return read_endpoint_overrides([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  });
}

}  // namespace kelvane::twitch

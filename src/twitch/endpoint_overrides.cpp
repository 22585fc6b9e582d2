/*
 * Reads the four redirect variables through an env lookup and applies each well-formed one over
 * the defaults in TwitchOutsideEndpoints. The address checks are left to shell_net helpers, which
 * log their own refusals under kTag. An accepted variable sets overridden and is logged. The Helix
 * address feeds both the OAuth side and the EventSub side. The CA file is applied to both sides
 * only after its PEM has been read and turned into a TLS client context, so the two sides never
 * disagree about it.
 */
#include "twitch/endpoint_overrides.h"

#include <fstream>
#include <sstream>

#include "common/log.h"
#include "common/tls_client.h"
#include "shell_net/outside_address.h"

namespace kelvane::twitch {
namespace {

constexpr std::string_view kTag = "[TwitchEndpoints]";

void refuse(const char* name, std::string_view why) { shell_net::refuse_override(kTag, name, why); }

std::optional<tls::HttpsHost> https_host(const char* name, const std::string& url) {
  return shell_net::https_host_override(kTag, name, url);
}

std::optional<std::string> wss_url(const char* name, const std::string& url) {
  return shell_net::wss_url_override(kTag, name, url);
}

std::optional<std::string> read_pem(const char* name, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // A file that cannot be opened and one that opens but is empty are both refused, so an empty PEM
  // never reaches make_client_context.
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
  return read_endpoint_overrides(shell_net::process_environment);
}

}  // namespace kelvane::twitch

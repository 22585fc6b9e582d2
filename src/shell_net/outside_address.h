#pragma once
// An outside address the person starting the program may redirect through the environment, read once
// at start. Only the environment can: nothing the page sends or stores reaches these. A value that is
// not well formed is logged under the caller's tag and the default kept.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/https_request.h"

namespace kelvane::shell_net {

// A variable's value, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment; an empty value counts as unset.
std::optional<std::string> process_environment(const char* name);

// Logs "{tag} Ignoring {name}: {why}; keeping the default".
void refuse_override(std::string_view tag, const char* name, std::string_view why);

// An https:// address of a host (and port) alone: the requests' paths are the peer's own.
std::optional<tls::HttpsHost> https_host_override(std::string_view tag, const char* name, const std::string& url);

// A wss:// address, path included.
std::optional<std::string> wss_url_override(std::string_view tag, const char* name, const std::string& url);

}  // namespace kelvane::shell_net

#pragma once
// Where the Twitch side connects, as the environment may redirect it when the program starts. Only
// the environment can: nothing the page sends or stores reaches these, so a token only ever goes to
// Twitch or to a host the person starting the program chose. Verification stays on; the extra CA is
// trusted beside the system's store, not instead of it.
#include <functional>
#include <optional>
#include <string>

#include "shell_net/outside_address.h"
#include "twitch/eventsub/manager.h"
#include "twitch/oauth/twitch_oauth.h"

namespace kelvane::twitch {

inline constexpr const char* kIdentityUrlEnv = "KELVANE_TWITCH_IDENTITY_URL";
inline constexpr const char* kHelixUrlEnv = "KELVANE_TWITCH_HELIX_URL";
inline constexpr const char* kEventSubUrlEnv = "KELVANE_TWITCH_EVENTSUB_URL";
inline constexpr const char* kExtraCaFileEnv = "KELVANE_EXTRA_CA_FILE";

struct TwitchOutsideEndpoints {
  TwitchEndpoints oauth;
  EventSubEndpoints eventsub;
  // Whether any variable was taken; without one start-up registers nothing.
  bool overridden = false;
};

using shell_net::EnvLookup;

// The defaults with every well-formed variable applied; a refused one is logged and its default kept.
TwitchOutsideEndpoints read_endpoint_overrides(const EnvLookup& env);

// The same over the process's environment.
TwitchOutsideEndpoints endpoint_overrides_from_environment();

}  // namespace kelvane::twitch

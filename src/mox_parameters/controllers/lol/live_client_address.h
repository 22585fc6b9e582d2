#pragma once
// Where the League client is dialled: 127.0.0.1:2999, or the address the environment gives at start,
// with the rules of every outside address's override. Its certificate is not verified, so only a
// loopback address is taken.
#include "mox_parameters/controllers/lol/api_client.h"
#include "shell_net/outside_address.h"

namespace kelvane::lol {

inline constexpr const char* kLiveClientUrlEnv = "KELVANE_LOL_LIVE_CLIENT_URL";

// The default, or a well-formed "https://{loopback address}:{port}" from `env`; a refused one is logged.
LiveClientAddress read_live_client_address(const shell_net::EnvLookup& env);

LiveClientAddress live_client_address_from_environment();

}  // namespace kelvane::lol

#pragma once
// The parts of a ws:// or wss:// address that a connection needs.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kelvane::shell_net {

struct WebSocketUrl {
  bool tls = false;
  std::string host;       // without the brackets of an IPv6 literal
  std::uint16_t port = 0;
  std::string target;     // path and query, at least "/"
  std::string host_header;  // host, with the port when it is not the scheme's default
};

Result<WebSocketUrl> parse_websocket_url(std::string_view url);

}  // namespace kelvane::shell_net

#pragma once
// A one-shot HTTP listener on 127.0.0.1 that receives an OAuth redirect from the user's browser. It
// binds the first port of its list that is free, answers every request with its page, hands each page
// load's full URL (query included) to its handler until the handler takes one as the redirect, and
// then stops and frees the port. Any local program can load the port, so the handler decides.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kelvane::shell_net {

inline const std::vector<std::uint16_t> kDefaultCallbackPorts{3000, 8080, 8000};

// Called on a runtime thread, one call at a time, with e.g. "http://localhost:3000/?code=...&state=...";
// answers whether that was the redirect, which ends the listener. It is not called again after true.
using RedirectHandler = std::function<bool(std::string url)>;

// The page shown to the browser when the caller gives none.
std::string default_callback_page();

// Answers the bound port, or the operating system's error text when no port of the list can be bound.
// A port 0 in the list takes any free port.
Result<std::uint16_t> start_loopback_listener(const std::vector<std::uint16_t>& ports, std::string page,
                                              RedirectHandler handler);

// Stops the listener on `port` without calling its handler.
Result<void> cancel_loopback_listener(std::uint16_t port);

}  // namespace kelvane::shell_net

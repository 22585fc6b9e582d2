#pragma once
// A blocking HTTP GET to 127.0.0.1, for the listener tests.
#include <cstdint>
#include <optional>
#include <string>

namespace kelvane::testing {

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// Nothing when the connection is refused or the answer cannot be read.
std::optional<HttpAnswer> http_get(std::uint16_t port, const std::string& target);

}  // namespace kelvane::testing

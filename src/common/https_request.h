#pragma once
// One HTTPS request to an outside host over a verified connection (common/tls_client.h): 10 s to
// connect, 30 s for the whole exchange, the answer's body capped at 4 MiB, redirects never followed.
// Every header value is checked before anything is sent.
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "common/runtime.h"
#include "common/url.h"

namespace kelvane::tls {

inline constexpr std::size_t kMaxResponseBody = 4 * 1024 * 1024;

struct HttpsHost {
  std::string host;
  std::uint16_t port = 443;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpsRequest {
  boost::beast::http::verb method = boost::beast::http::verb::get;
  std::string target = "/";  // path and query
  HeaderList headers;
  std::string content_type;  // sent with the body when not empty
  std::string body;
};

struct HttpsResponse {
  unsigned status = 0;
  std::string content_type;
  std::string body;
  bool ok() const { return status >= 200 && status <= 299; }
};

struct HttpsTimeouts {
  std::chrono::steady_clock::duration connect = std::chrono::seconds(10);
  std::chrono::steady_clock::duration whole = std::chrono::seconds(30);
};

// A status as its number and standard reason phrase ("404 Not Found"), or "<unknown status code>" in
// place of the phrase for a number without one.
std::string status_text(unsigned status);

// The answer whatever its status, or the text of the first failure: "request timed out" once the
// whole exchange has taken longer than `timeouts.whole`.
rt::Task<Result<HttpsResponse>> https_request(boost::asio::ssl::context& tls, HttpsHost where, HttpsRequest request,
                                              HttpsTimeouts timeouts = {});

// name=value pairs joined by '&', both sides encoded as a form.
std::string form_encode(const HeaderList& fields);

}  // namespace kelvane::tls

#pragma once
// One HTTPS request to an outside host over a verified connection (common/tls_client.h): 10 s to
// find and connect to the host, 30 s for the whole exchange, the answer's body capped at 4 MiB,
// redirects never followed; each on a connection of its own, or on one kept open (HttpsConnection). Every header value is checked before anything is sent. A failure comes
// back as what failed; its text is the caller's to make (failure_text makes the usual one).
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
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
  // Off only for a peer whose certificate is its own (the game client on loopback): the context
  // alone then decides, and no host name is sent or checked.
  bool verify = true;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpsRequest {
  boost::beast::http::verb method = boost::beast::http::verb::get;
  std::string target = "/";  // path and query
  HeaderList headers;
  std::string content_type;  // sent with the body when not empty
  std::string body;
  // The status is read before the body: an answer outside 2xx comes back without its body, which is
  // neither read nor held to the cap.
  bool status_first = false;
};

struct HttpsResponse {
  unsigned status = 0;
  std::string content_type;
  std::string body;
  HeaderList headers;  // every header of the answer, in the order sent
  bool ok() const { return status >= 200 && status <= 299; }
  // The value of the first header named `name`, in any case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpsTimeouts {
  std::chrono::steady_clock::duration connect = std::chrono::seconds(10);
  std::chrono::steady_clock::duration whole = std::chrono::seconds(30);
};

// The step of the exchange that failed.
enum class HttpsStep { Request, Resolve, Connect, Handshake, Send, ReadHeader, ReadBody };

struct HttpsFailure {
  HttpsStep step = HttpsStep::Request;
  // The step's error: beast's timeout when the connect limit ended it, body_limit for a body too large.
  boost::system::error_code error;
  bool timed_out = false;  // the whole exchange ran out of time during `step`
  std::string refusal;     // a request refused before it was sent, or a TLS setup that failed
};

template <class T>
using HttpsResult = std::expected<T, HttpsFailure>;

// A status as its number and standard reason phrase ("404 Not Found"), or "<unknown status code>" in
// place of the phrase for a number without one.
std::string status_text(unsigned status);

// The answer whatever its status, or what failed first.
rt::Task<HttpsResult<HttpsResponse>> https_request(boost::asio::ssl::context& tls, HttpsHost where,
                                                   HttpsRequest request, HttpsTimeouts timeouts = {});

// One HTTPS connection to one host kept open across requests (HTTP/1.1 keep-alive), for a peer asked
// many times a second. Each request has the bounds of https_request and reuses the open connection;
// a new one is opened when there is none, or the last one failed or was closed by the peer. A request
// whose kept connection turns out dead before any of the answer came is sent once more on a new one,
// within the same bounds, only when a repeat is harmless: an idempotent method, or a request that
// could not be written. A 408 on a kept connection is that connection's end: the request goes once
// more on a new one. Requests run on the connection's own strand; one made while another runs gets a
// connection of its own. Thread-safe.
class HttpsConnection {
 public:
  struct State;

  HttpsConnection(std::shared_ptr<boost::asio::ssl::context> tls, HttpsHost where, HttpsTimeouts timeouts = {});

  rt::Task<HttpsResult<HttpsResponse>> request(HttpsRequest request) const;
  // Closes the kept connection; a request under way ends as it would, but keeps nothing open. A later
  // request opens a new one.
  rt::Task<void> close() const;

 private:
  std::shared_ptr<State> state_;
};

// The usual text of a failure of a request to `where`: "request timed out" once the whole exchange
// took longer than its limit, else the step and its error ("Failed to connect to host:443: …").
std::string failure_text(const HttpsFailure& failure, const HttpsHost& where);

// name=value pairs joined by '&', both sides encoded as a form.
std::string form_encode(const HeaderList& fields);

}  // namespace kelvane::tls

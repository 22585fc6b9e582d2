#include "common/https_request.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "common/net.h"
#include "common/tls_client.h"

namespace kelvane::tls {
namespace {

namespace ssl = net::asio::ssl;
namespace http = net::http;
using tcp = net::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTimedOut = "request timed out";

// A deadline that strikes under the TLS layer surfaces as some other error, so the clock decides.
bool past(Clock::time_point deadline) { return Clock::now() >= deadline; }

std::string step_failure(std::string_view step, const boost::system::error_code& ec, Clock::time_point deadline) {
  if (past(deadline)) return std::string(kTimedOut);
  if (ec == net::beast::error::timeout) return fmt::format("{}: timed out", step);
  return fmt::format("{}: {}", step, ec.message());
}

std::string host_header(const HttpsHost& where) {
  bool v6 = where.host.find(':') != std::string::npos;
  std::string host = v6 ? fmt::format("[{}]", where.host) : where.host;
  return where.port == 443 ? host : fmt::format("{}:{}", host, where.port);
}

Result<http::request<http::string_body>> build(const HttpsHost& where, HttpsRequest& request) {
  if (request.target.empty() || request.target.front() != '/' || !is_safe_header_value(request.target))
    return fail("Invalid request target");
  http::request<http::string_body> out{request.method, request.target, 11};
  out.set(http::field::host, host_header(where));
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !is_safe_header_value(name) || name.find(':') != std::string::npos || name.find(' ') != std::string::npos)
      return fail("Invalid header name");
    if (auto checked = check_header_value(name, value); !checked) return fail(checked.error());
    out.set(name, value);
  }
  if (!request.body.empty() || request.method == http::verb::post) {
    if (auto checked = check_header_value("Content-Type", request.content_type); !checked) return fail(checked.error());
    if (!request.content_type.empty()) out.set(http::field::content_type, request.content_type);
    out.body() = std::move(request.body);
  }
  out.keep_alive(false);
  out.prepare_payload();
  return out;
}

// Runs on a strand of its own: the stream's deadline timer and its operations never run at once.
rt::Task<Result<HttpsResponse>> exchange(ssl::context& tls, HttpsHost where, http::request<http::string_body> message,
                                         HttpsTimeouts timeouts) {
  const auto deadline = Clock::now() + timeouts.whole;
  auto ex = co_await net::asio::this_coro::executor;
  TlsStream stream(ex, tls);
  auto& socket = net::beast::get_lowest_layer(stream);
  const std::string peer = fmt::format("{}:{}", where.host, where.port);

  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(where.host, std::to_string(where.port), net::kTuple);
  if (rec) co_return fail(step_failure(fmt::format("Failed to resolve {}", where.host), rec, deadline));
  if (past(deadline)) co_return fail(std::string(kTimedOut));

  socket.expires_at(std::min(Clock::now() + timeouts.connect, deadline));
  if (auto [ec, ep] = co_await socket.async_connect(endpoints, net::kTuple); ec)
    co_return fail(step_failure(fmt::format("Failed to connect to {}", peer), ec, deadline));

  socket.expires_at(deadline);
  if (auto prepared = prepare_stream(stream, where.host); !prepared) co_return fail(prepared.error());
  if (auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, net::kTuple); ec)
    co_return fail(step_failure(fmt::format("TLS handshake with {} failed", peer), ec, deadline));

  if (auto [ec, n] = co_await http::async_write(stream, message, net::kTuple); ec) {
    net::drop_socket(stream);
    co_return fail(step_failure("Failed to send request", ec, deadline));
  }

  net::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxResponseBody);
  auto [rec2, n] = co_await http::async_read(stream, buffer, parser, net::kTuple);
  // A body that runs to the end of the connection may end without a TLS close: the end still counts,
  // but only once a whole header arrived (an empty answer is no answer).
  if (rec2 == ssl::error::stream_truncated && parser.is_header_done() && !parser.is_done()) {
    boost::system::error_code eof;
    parser.put_eof(eof);
    if (!eof && parser.is_done()) rec2 = {};
  }
  // Our side ends without a TLS shutdown: nothing more is read, so only the socket is dropped.
  net::drop_socket(stream);
  if (rec2 == http::error::body_limit) co_return fail("Failed to read response: body too large");
  if (rec2) co_return fail(step_failure("Failed to read response", rec2, deadline));

  HttpsResponse out;
  out.status = parser.get().result_int();
  out.content_type = std::string(parser.get()[http::field::content_type]);
  out.body = std::move(parser.get().body());
  co_return out;
}

}  // namespace

rt::Task<Result<HttpsResponse>> https_request(ssl::context& tls, HttpsHost where, HttpsRequest request,
                                              HttpsTimeouts timeouts) {
  // Refused before any connection is made: nothing of a bad request leaves the machine.
  auto message = build(where, request);
  if (!message) co_return fail(message.error());
  auto strand = net::asio::make_strand(co_await net::asio::this_coro::executor);
  // The exchange's own deadlines bound how long a caller that gave up still waits.
  auto exchanged = exchange(tls, std::move(where), std::move(*message), timeouts);
  co_return co_await rt::run_on(strand, std::move(exchanged));
}

std::string status_text(unsigned status) {
  auto known = http::int_to_status(status);
  // Beast also names a few codes no standard defines (444, 499, 599).
  bool standard = known != http::status::unknown && status != 444 && status != 499 && status != 599;
  if (!standard) return fmt::format("{} <unknown status code>", status);
  return fmt::format("{} {}", status, std::string_view(http::obsolete_reason(known)));
}

std::string form_encode(const HeaderList& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += url_encode(name, UrlEncoding::Form);
    out += '=';
    out += url_encode(value, UrlEncoding::Form);
  }
  return out;
}

}  // namespace kelvane::tls

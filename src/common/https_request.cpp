#include "common/https_request.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <tuple>

#include "common/net.h"
#include "common/tls_client.h"

namespace kelvane::tls {
namespace {

namespace ssl = net::asio::ssl;
namespace http = net::http;
using Duration = std::chrono::steady_clock::duration;

// More interim answers than any server sends before its final one.
constexpr int kMaxInterimAnswers = 32;

std::unexpected<HttpsFailure> failed(HttpsStep step, boost::system::error_code ec) {
  return std::unexpected(HttpsFailure{.step = step, .error = ec});
}

std::unexpected<HttpsFailure> refused(HttpsStep step, std::string why) {
  return std::unexpected(HttpsFailure{.step = step, .refusal = std::move(why)});
}

std::string host_header(const HttpsHost& where) {
  bool v6 = where.host.find(':') != std::string::npos;
  std::string host = v6 ? fmt::format("[{}]", where.host) : where.host;
  return where.port == 443 ? host : fmt::format("{}:{}", host, where.port);
}

Result<http::request<http::string_body>> build(const HttpsHost& where, HttpsRequest& request, bool keep_alive) {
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
  out.keep_alive(keep_alive);
  out.prepare_payload();
  return out;
}

// One exchange's stream, and the step it is at for a time-out to name.
struct Exchange {
  Exchange(net::asio::any_io_executor ex, ssl::context& tls) : stream(std::make_unique<TlsStream>(std::move(ex), tls)) {}
  explicit Exchange(std::unique_ptr<TlsStream> kept) : stream(std::move(kept)), reused(true) {}
  std::unique_ptr<TlsStream> stream;
  HttpsStep step = HttpsStep::Resolve;
  bool reused = false;      // the stream is a kept one, already open
  bool got_answer = false;  // some of the answer arrived
  bool reusable = false;    // the answer was read whole and the peer keeps the connection open
  // Our side ends without a TLS shutdown: nothing more is read, so only the socket is dropped.
  void drop() { net::drop_socket(*stream); }
};

rt::Task<HttpsResult<void>> reach(Exchange& x, const HttpsHost& where) {
  x.step = HttpsStep::Resolve;
  auto [rec, endpoints] = co_await net::resolve(where.host, where.port);
  if (rec) co_return failed(HttpsStep::Resolve, rec);
  x.step = HttpsStep::Connect;
  auto [ec, ep] = co_await net::beast::get_lowest_layer(*x.stream).async_connect(endpoints, net::kTuple);
  if (ec) co_return failed(HttpsStep::Connect, ec);
  co_return HttpsResult<void>{};
}

// Connects the exchange's fresh stream and shakes hands.
rt::Task<HttpsResult<void>> open(Exchange& x, const HttpsHost& where, Duration connect_limit) {
  auto drop = [&x] { x.drop(); };
  auto reaching = reach(x, where);
  auto reached = co_await net::bounded(std::move(reaching), connect_limit, drop);
  if (!reached) co_return failed(x.step, net::beast::error::timeout);
  if (!*reached) co_return std::unexpected(std::move(reached->error()));

  x.step = HttpsStep::Handshake;
  if (where.verify)
    if (auto prepared = prepare_stream(*x.stream, where.host); !prepared)
      co_return refused(HttpsStep::Handshake, prepared.error());
  if (auto [ec] = co_await x.stream->async_handshake(ssl::stream_base::client, net::kTuple); ec)
    co_return failed(HttpsStep::Handshake, ec);
  co_return HttpsResult<void>{};
}

// Sends the request on the open stream and reads the answer. The stream is dropped afterwards unless
// `keep` and the answer leave it fit for the next request.
rt::Task<HttpsResult<HttpsResponse>> ask(Exchange& x, http::request<http::string_body>& message, bool status_first,
                                         bool keep) {
  x.step = HttpsStep::Send;
  if (auto [ec, n] = co_await http::async_write(*x.stream, message, net::kTuple); ec) {
    x.drop();
    co_return failed(HttpsStep::Send, ec);
  }

  x.step = HttpsStep::ReadHeader;
  net::beast::flat_buffer buffer;
  std::optional<http::response_parser<http::string_body>> parsing;
  boost::system::error_code hec;
  // Interim answers (103 Early Hints, 100 Continue) come before the final one; a 101 ends HTTP here.
  for (int interim = 0;; ++interim) {
    if (interim > kMaxInterimAnswers) {
      x.drop();
      co_return failed(HttpsStep::ReadHeader, http::error::header_limit);
    }
    parsing.emplace();
    parsing->body_limit(kMaxResponseBody);
    // The answer to HEAD has the header of the answer to GET, Content-Length included, but no body.
    parsing->skip(message.method() == http::verb::head);
    // A declared length above the cap already fails the header, which is still whole.
    std::tie(hec, std::ignore) = co_await http::async_read_header(*x.stream, buffer, *parsing, net::kTuple);
    x.got_answer = x.got_answer || parsing->got_some();
    const unsigned status = parsing->is_header_done() ? parsing->get().result_int() : 0;
    if (hec || status / 100 != 1 || status == 101) break;
  }
  auto& parser = *parsing;
  const bool too_big = hec == http::error::body_limit && parser.is_header_done();
  if (hec && !too_big) {
    x.drop();
    co_return failed(HttpsStep::ReadHeader, hec);
  }
  HttpsResponse out;
  out.status = parser.get().result_int();
  out.content_type = std::string(parser.get()[http::field::content_type]);
  for (const auto& field : parser.get()) out.headers.emplace_back(field.name_string(), field.value());
  if (out.status == 101) {
    // The peer switched protocols: what follows on this connection is not HTTP.
    x.drop();
    co_return out;
  }
  if (status_first && !out.ok()) {
    x.drop();
    co_return out;
  }
  if (too_big) {
    x.drop();
    co_return failed(HttpsStep::ReadBody, hec);
  }

  x.step = HttpsStep::ReadBody;
  auto [bec, bn] = co_await http::async_read(*x.stream, buffer, parser, net::kTuple);
  // A body that runs to the end of the connection may end without a TLS close: the end still counts.
  if (bec == ssl::error::stream_truncated && !parser.is_done()) {
    boost::system::error_code eof;
    parser.put_eof(eof);
    if (!eof && parser.is_done()) bec = {};
  }
  // Bytes past the answer would be taken for the start of the next one.
  x.reusable = keep && !bec && parser.keep_alive() && buffer.size() == 0;
  if (!x.reusable) x.drop();
  if (bec) co_return failed(HttpsStep::ReadBody, bec);
  out.body = std::move(parser.get().body());
  co_return out;
}

rt::Task<HttpsResult<HttpsResponse>> steps(Exchange& x, const HttpsHost& where,
                                           http::request<http::string_body>& message, bool status_first,
                                           Duration connect_limit) {
  if (auto opened = co_await open(x, where, connect_limit); !opened) co_return std::unexpected(std::move(opened.error()));
  co_return co_await ask(x, message, status_first, false);
}

// Runs on a strand of its own: a time-out drops the socket beside no step of the exchange.
rt::Task<HttpsResult<HttpsResponse>> exchange(ssl::context& tls, HttpsHost where,
                                              http::request<http::string_body> message, bool status_first,
                                              HttpsTimeouts timeouts) {
  Exchange x(co_await net::asio::this_coro::executor, tls);
  auto drop = [&x] { x.drop(); };
  auto stepping = steps(x, where, message, status_first, timeouts.connect);
  auto r = co_await net::bounded(std::move(stepping), timeouts.whole, drop);
  if (!r) co_return std::unexpected(HttpsFailure{.step = x.step, .timed_out = true});
  co_return std::move(*r);
}

}  // namespace

// What the requests of one connection share; touched on its strand only, but for what is set once.
struct HttpsConnection::State {
  std::shared_ptr<ssl::context> tls;
  HttpsHost where;
  HttpsTimeouts timeouts;
  net::asio::any_io_executor strand;
  std::unique_ptr<TlsStream> idle;  // the kept connection, between requests
  std::uint64_t closes = 0;         // a request that began before the last close keeps nothing
};

namespace {

// RFC 9110 9.2.2: the methods whose repeat does what one request does.
bool idempotent(http::verb method) {
  using enum http::verb;
  return method == get || method == head || method == options || method == trace || method == put ||
         method == delete_;
}

// An idle kept connection is fit for a request only while nothing has come on it: what comes on an
// idle connection is its end (a close, or a 408 that precedes one), never an answer.
bool still_idle(TlsStream& stream) {
  if (SSL_pending(stream.native_handle()) > 0) return false;
  auto& socket = net::beast::get_lowest_layer(stream).socket();
  char byte = 0;
  ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// What a kept connection's first try gave, and whether the request goes again on a new connection:
// when the connection turned out dead before any of the answer came and a repeat is harmless (the
// method is idempotent, or the request never left), or when the server answered 408: it timed the
// connection out and did not act on the request.
bool send_again(const HttpsResult<HttpsResponse>& answer, const Exchange& x, http::verb method) {
  if (answer) return answer->status == 408;
  if (x.got_answer) return false;
  return idempotent(method) || answer.error().step == HttpsStep::Send;
}

rt::Task<HttpsResult<HttpsResponse>> kept_steps(Exchange& x, const HttpsConnection::State& s,
                                                http::request<http::string_body>& message, bool status_first) {
  if (x.reused) {
    auto answer = co_await ask(x, message, status_first, true);
    if (!send_again(answer, x, message.method())) co_return answer;
    if (x.reusable) x.drop();
    x.stream = std::make_unique<TlsStream>(s.strand, *s.tls);
    x.reused = false;
    x.got_answer = false;
    x.reusable = false;
  }
  if (auto opened = co_await open(x, s.where, s.timeouts.connect); !opened)
    co_return std::unexpected(std::move(opened.error()));
  co_return co_await ask(x, message, status_first, true);
}

rt::Task<HttpsResult<HttpsResponse>> kept_exchange(std::shared_ptr<HttpsConnection::State> s,
                                                   http::request<http::string_body> message, bool status_first) {
  // The kept stream is this request's alone while it runs; a request beside it opens its own.
  auto kept = std::move(s->idle);
  if (kept && !still_idle(*kept)) {
    net::drop_socket(*kept);
    kept.reset();
  }
  Exchange x = kept ? Exchange(std::move(kept)) : Exchange(s->strand, *s->tls);
  const auto closes = s->closes;
  auto drop = [&x] { x.drop(); };
  auto stepping = kept_steps(x, *s, message, status_first);
  auto r = co_await net::bounded(std::move(stepping), s->timeouts.whole, drop);
  if (!r) co_return std::unexpected(HttpsFailure{.step = x.step, .timed_out = true});
  if (x.reusable) {
    if (!s->idle && s->closes == closes)
      s->idle = std::move(x.stream);
    else
      x.drop();
  }
  co_return std::move(*r);
}

rt::Task<void> close_kept(std::shared_ptr<HttpsConnection::State> s) {
  ++s->closes;
  if (s->idle) net::drop_socket(*s->idle);
  s->idle.reset();
  co_return;
}

std::string step_failure(std::string_view step, const boost::system::error_code& ec) {
  if (ec == net::beast::error::timeout) return fmt::format("{}: timed out", step);
  return fmt::format("{}: {}", step, ec.message());
}

}  // namespace

rt::Task<HttpsResult<HttpsResponse>> https_request(ssl::context& tls, HttpsHost where, HttpsRequest request,
                                                   HttpsTimeouts timeouts) {
  // Refused before any connection is made: nothing of a bad request leaves the machine.
  auto message = build(where, request, false);
  if (!message) co_return refused(HttpsStep::Request, message.error());
  auto strand = net::asio::make_strand(co_await net::asio::this_coro::executor);
  // The exchange's own bounds limit how long a caller that gave up still waits.
  auto exchanged = exchange(tls, std::move(where), std::move(*message), request.status_first, timeouts);
  co_return co_await rt::run_on(strand, std::move(exchanged));
}

HttpsConnection::HttpsConnection(std::shared_ptr<ssl::context> tls, HttpsHost where, HttpsTimeouts timeouts)
    : state_(std::make_shared<State>(State{.tls = std::move(tls),
                                           .where = std::move(where),
                                           .timeouts = timeouts,
                                           .strand = net::asio::make_strand(rt::Runtime::get().executor()),
                                           .idle = nullptr})) {}

rt::Task<HttpsResult<HttpsResponse>> HttpsConnection::request(HttpsRequest request) const {
  auto message = build(state_->where, request, true);
  if (!message) co_return refused(HttpsStep::Request, message.error());
  // The task holds the state: the connection's owner may go before the request ends by its bound.
  auto exchanged = kept_exchange(state_, std::move(*message), request.status_first);
  co_return co_await rt::run_on(state_->strand, std::move(exchanged));
}

rt::Task<void> HttpsConnection::close() const {
  auto closing = close_kept(state_);
  co_await rt::run_on(state_->strand, std::move(closing));
}

std::string failure_text(const HttpsFailure& failure, const HttpsHost& where) {
  if (failure.timed_out) return "request timed out";
  if (!failure.refusal.empty()) return failure.refusal;
  const std::string peer = fmt::format("{}:{}", where.host, where.port);
  switch (failure.step) {
    case HttpsStep::Resolve:
      return step_failure(fmt::format("Failed to resolve {}", where.host), failure.error);
    case HttpsStep::Connect:
      return step_failure(fmt::format("Failed to connect to {}", peer), failure.error);
    case HttpsStep::Handshake:
      return step_failure(fmt::format("TLS handshake with {} failed", peer), failure.error);
    case HttpsStep::Send:
      return step_failure("Failed to send request", failure.error);
    case HttpsStep::Request:
    case HttpsStep::ReadHeader:
    case HttpsStep::ReadBody:
      break;
  }
  if (failure.error == http::error::body_limit) return "Failed to read response: body too large";
  return step_failure("Failed to read response", failure.error);
}

std::optional<std::string> HttpsResponse::header(std::string_view name) const {
  for (const auto& [n, value] : headers)
    if (net::beast::iequals(n, name)) return value;
  return std::nullopt;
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

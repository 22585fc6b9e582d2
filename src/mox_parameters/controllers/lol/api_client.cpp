#include "mox_parameters/controllers/lol/api_client.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>

#include "common/net.h"
#include "common/runtime.h"
#include "mox_parameters/controllers/lol/snapshot_reader.h"

namespace kelvane::lol {
namespace {

namespace ssl = net::asio::ssl;
using tcp = net::asio::ip::tcp;

constexpr std::string_view kPath = "/liveclientdata/allgamedata";

std::string timeout_text() { return "Request timeout - League of Legends client may not be running"; }

using Clock = std::chrono::steady_clock;

// The TLS layer reports a deadline that struck under it as a mere cancellation, so the clock decides.
bool timed_out(const boost::system::error_code& ec, Clock::time_point deadline) {
  return ec == net::beast::error::timeout || Clock::now() >= deadline;
}

// A time-out wins over the step it happened in; a failure to connect is the usual "no game" case.
std::string send_failure(const boost::system::error_code& ec, bool connecting, Clock::time_point deadline) {
  if (timed_out(ec, deadline)) return timeout_text();
  if (connecting) return "Connection refused - League of Legends client is not running or game is not active";
  return fmt::format("Request failed: {}", ec.message());
}

std::string status_text(unsigned code) {
  auto status = net::http::int_to_status(code);
  if (status == net::http::status::unknown) return fmt::format("HTTP error: {} <unknown status code>", code);
  return fmt::format("HTTP error: {} {}", code, std::string_view(net::http::obsolete_reason(status)));
}

}  // namespace

LoLApiClient::LoLApiClient(LiveClientAddress address, std::unique_ptr<ssl::context> tls)
    : address_(std::move(address)), tls_(std::move(tls)) {}

Result<std::shared_ptr<const LoLApiClient>> LoLApiClient::create(LiveClientAddress address) {
  boost::system::error_code ec;
  auto ip = net::asio::ip::make_address(address.host, ec);
  if (ec || !ip.is_loopback())
    return fail(fmt::format("Failed to create HTTP client: {} is not a loopback address", address.host));
  try {
    auto tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    // The game client signs its own certificate; nothing else ever uses this context.
    tls->set_verify_mode(ssl::verify_none);
    return std::make_shared<const LoLApiClient>(std::move(address), std::move(tls));
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to create HTTP client: {}", e.what()));
  }
}

std::string LoLApiClient::base_address() const { return fmt::format("https://{}:{}", address_.host, address_.port); }

namespace {

rt::Task<Result<LoLData>> exchange(LiveClientAddress address, std::shared_ptr<ssl::context> tls) {
  auto ex = co_await net::asio::this_coro::executor;
  net::beast::ssl_stream<net::beast::tcp_stream> stream(ex, *tls);
  // One deadline for everything from connecting to the end of the body.
  const auto deadline = Clock::now() + kRequestTimeout;
  net::beast::get_lowest_layer(stream).expires_at(deadline);

  tcp::endpoint endpoint(net::asio::ip::make_address(address.host), address.port);
  if (auto [ec] = co_await net::beast::get_lowest_layer(stream).async_connect(endpoint, net::kTuple); ec)
    co_return fail(send_failure(ec, true, deadline));
  if (auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, net::kTuple); ec)
    co_return fail(send_failure(ec, false, deadline));

  net::http::request<net::http::empty_body> request{net::http::verb::get, kPath, 11};
  request.set(net::http::field::host, fmt::format("{}:{}", address.host, address.port));
  if (auto [ec, n] = co_await net::http::async_write(stream, request, net::kTuple); ec)
    co_return fail(send_failure(ec, false, deadline));

  net::beast::flat_buffer buffer;
  net::http::response_parser<net::http::string_body> parser;
  parser.body_limit(kMaxBodyBytes);
  // A declared length above the cap already fails the header; the status still comes first.
  auto [header_ec, header_n] = co_await net::http::async_read_header(stream, buffer, parser, net::kTuple);
  if (header_ec && !(header_ec == net::http::error::body_limit && parser.is_header_done()))
    co_return fail(send_failure(header_ec, false, deadline));
  unsigned code = parser.get().result_int();
  if (code < 200 || code > 299) {
    net::drop_socket(stream);
    co_return fail(status_text(code));
  }
  if (header_ec) {
    net::drop_socket(stream);
    co_return fail("Failed to parse JSON response: body too large");
  }
  if (auto [ec, n] = co_await net::http::async_read(stream, buffer, parser, net::kTuple); ec) {
    net::drop_socket(stream);
    if (timed_out(ec, deadline)) co_return fail(timeout_text());
    if (ec == net::http::error::body_limit) co_return fail("Failed to parse JSON response: body too large");
    co_return fail(fmt::format("Failed to parse JSON response: {}", ec.message()));
  }
  net::drop_socket(stream);
  auto snapshot = read_snapshot(parser.get().body());
  if (!snapshot) co_return fail(fmt::format("Failed to parse JSON response: {}", snapshot.error()));
  co_return std::move(*snapshot);
}

}  // namespace

rt::Task<Result<LoLData>> LoLApiClient::fetch_game_data() const {
  // On a strand of its own: the stream's deadline timer closes the socket from its handler, which
  // must never run beside the exchange's own steps or the stream's end.
  auto strand = net::asio::make_strand(co_await net::asio::this_coro::executor);
  auto exchanged = exchange(address_, tls_);
  co_return co_await rt::run_on(strand, std::move(exchanged));
}

}  // namespace kelvane::lol
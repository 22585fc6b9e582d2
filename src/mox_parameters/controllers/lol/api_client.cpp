#include "mox_parameters/controllers/lol/api_client.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

#include "common/https_request.h"
#include "common/net.h"
#include "common/runtime.h"
#include "mox_parameters/controllers/lol/snapshot_reader.h"

namespace kelvane::lol {
namespace {

namespace ssl = net::asio::ssl;

constexpr std::string_view kPath = "/liveclientdata/allgamedata";

std::string timeout_text() { return "Request timeout - League of Legends client may not be running"; }

// A time-out wins over the step it happened in; a failure to connect is the usual "no game" case.
std::string failure_text(const tls::HttpsFailure& failure) {
  if (failure.timed_out || failure.error == net::beast::error::timeout) return timeout_text();
  if (failure.step == tls::HttpsStep::Connect)
    return "Connection refused - League of Legends client is not running or game is not active";
  if (failure.step != tls::HttpsStep::ReadBody) {
    if (!failure.refusal.empty()) return fmt::format("Request failed: {}", failure.refusal);
    return fmt::format("Request failed: {}", failure.error.message());
  }
  if (failure.error == net::http::error::body_limit) return "Failed to parse JSON response: body too large";
  return fmt::format("Failed to parse JSON response: {}", failure.error.message());
}

}  // namespace

namespace {

// The game client's certificate is its own: this client's context accepts it, nothing else does.
tls::HttpsHost host_of(const LiveClientAddress& address) { return {address.host, address.port, false}; }

}  // namespace

// One limit for everything from connecting to the end of the body.
LoLApiClient::LoLApiClient(LiveClientAddress address, std::unique_ptr<ssl::context> tls,
                           std::chrono::milliseconds budget)
    : address_(std::move(address)), connection_(std::move(tls), host_of(address_), {budget, budget}) {}

Result<std::shared_ptr<const LoLApiClient>> LoLApiClient::create(LiveClientAddress address,
                                                                 std::chrono::milliseconds budget) {
  boost::system::error_code ec;
  auto ip = net::asio::ip::make_address(address.host, ec);
  if (ec || !ip.is_loopback())
    return fail(fmt::format("Failed to create HTTP client: {} is not a loopback address", address.host));
  try {
    auto tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    // The game client signs its own certificate; nothing else ever uses this context.
    tls->set_verify_mode(ssl::verify_none);
    return std::make_shared<const LoLApiClient>(std::move(address), std::move(tls), budget);
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to create HTTP client: {}", e.what()));
  }
}

rt::Task<void> LoLApiClient::close() const { co_await connection_.close(); }

std::string LoLApiClient::base_address() const { return fmt::format("https://{}:{}", address_.host, address_.port); }

rt::Task<Result<LoLData>> LoLApiClient::fetch_game_data() const {
  // The status comes first: an answer that is no snapshot is never read.
  tls::HttpsRequest request{.target = std::string(kPath), .status_first = true};
  auto answer = co_await connection_.request(std::move(request));
  if (!answer) co_return fail(failure_text(answer.error()));
  if (!answer->ok()) co_return fail(fmt::format("HTTP error: {}", tls::status_text(answer->status)));
  auto snapshot = read_snapshot(answer->body);
  if (!snapshot) co_return fail(fmt::format("Failed to parse JSON response: {}", snapshot.error()));
  co_return std::move(*snapshot);
}

}  // namespace kelvane::lol
#include "fakes/twitch/fake_twitch_server.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>

#include "common/runtime.h"

namespace kelvane::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

FakeTwitchServer::FakeTwitchServer(std::vector<std::string> names)
    : tls_(asio::ssl::context::tls_server), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
  ca_.issue(tls_, names);
  port_ = acceptor_.local_endpoint().port();
  replies_["/oauth2/token"] = Reply{200, token_json()};
  replies_["/oauth2/validate"] = Reply{200, R"({"client_id":"cid","login":"streamer","scopes":[],"user_id":"1","expires_in":3600})"};
  replies_["/oauth2/revoke"] = Reply{200, ""};
  replies_["/helix/users"] = Reply{200, users_json()};
  rt::spawn_on(io_.get_executor(), accept_loop());
  thread_ = std::thread([this] { io_.run(); });
}

FakeTwitchServer::~FakeTwitchServer() {
  io_.stop();
  thread_.join();
}

void FakeTwitchServer::reply(const std::string& path, Reply reply) {
  std::lock_guard lk(mutex_);
  replies_[path] = std::move(reply);
}

std::vector<FakeTwitchServer::Request> FakeTwitchServer::requests() const {
  std::lock_guard lk(mutex_);
  return requests_;
}

std::string FakeTwitchServer::token_json(std::string_view access_token, std::string_view refresh_token) {
  return fmt::format(R"({{"access_token":"{}","expires_in":14400,"refresh_token":"{}","scope":["bits:read","user:read:chat"],"token_type":"bearer"}})",
                     access_token, refresh_token);
}

std::string FakeTwitchServer::users_json() {
  return R"({"data":[{"id":"141981764","login":"twitchdev","display_name":"TwitchDev","type":"","broadcaster_type":"partner","description":"","profile_image_url":"https://example.test/p.png","offline_image_url":"","view_count":0,"email":"dev@example.test","created_at":"2016-12-14T20:32:28Z"}]})";
}

asio::awaitable<void> FakeTwitchServer::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
    if (ec) co_return;
    rt::spawn_on(io_.get_executor(), serve(std::move(socket)));
  }
}

asio::awaitable<void> FakeTwitchServer::serve(asio::ip::tcp::socket socket) {
  beast::ssl_stream<asio::ip::tcp::socket> stream(std::move(socket), tls_);
  if (auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple); ec) co_return;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  if (auto [ec, n] = co_await http::async_read(stream, buffer, request, kTuple); ec) co_return;
  Request seen{std::string(request.method_string()), std::string(request.target()), {}, request.body(), {}};
  if (const char* sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name)) seen.server_name = sni;
  for (const auto& field : request) seen.headers[lower(field.name_string())] = std::string(field.value());
  std::string path = seen.target.substr(0, seen.target.find('?'));
  Reply reply{404, "not found", "text/plain"};
  {
    std::lock_guard lk(mutex_);
    requests_.push_back(std::move(seen));
    if (auto it = replies_.find(path); it != replies_.end()) reply = it->second;
  }
  if (reply.silent) {
    // Held open until the fake goes; the client's own deadline ends the exchange.
    asio::steady_timer hold(io_, std::chrono::hours(1));
    co_await hold.async_wait(kTuple);
    co_return;
  }
  http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
  if (!reply.content_type.empty()) response.set(http::field::content_type, reply.content_type);
  response.body() = reply.body;
  response.keep_alive(false);
  response.prepare_payload();
  co_await http::async_write(stream, response, kTuple);
  co_await stream.async_shutdown(kTuple);
}

}  // namespace kelvane::testing

#include "fakes/https_fake.h"

#include <openssl/ssl.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <future>
#include <sstream>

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

HttpsFake::HttpsFake(const std::function<void(asio::ssl::context&)>& install_certificate, Handler handler)
    : handler_(std::move(handler)),
      tls_(asio::ssl::context::tls_server),
      acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
  install_certificate(tls_);
  port_ = acceptor_.local_endpoint().port();
  rt::spawn_on(io_.get_executor(), accept_loop());
  thread_ = std::thread([this] { io_.run(); });
}

HttpsFake::~HttpsFake() {
  io_.stop();
  thread_.join();
}

asio::awaitable<void> HttpsFake::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
    if (ec) co_return;
    rt::spawn_on(io_.get_executor(), serve(std::move(socket)));
  }
}

void HttpsFake::close_idle() {
  std::promise<void> done;
  asio::post(io_, [this, &done] {
    for (const auto& stream : idle_) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(*stream).close(ignored);
    }
    idle_.clear();
    done.set_value();
  });
  done.get_future().wait();
}

void HttpsFake::time_out_idle() {
  std::promise<void> done;
  asio::co_spawn(io_, time_out_all(), [&done](std::exception_ptr) { done.set_value(); });
  done.get_future().wait();
}

asio::awaitable<void> HttpsFake::time_out_all() {
  static constexpr std::string_view kTimedOut =
      "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  auto idle = std::move(idle_);
  idle_.clear();
  for (const auto& stream : idle) {
    timed_out_.insert(stream);
    co_await asio::async_write(*stream, asio::buffer(kTimedOut.data(), kTimedOut.size()), kTuple);
    boost::system::error_code ignored;
    beast::get_lowest_layer(*stream).shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }
}

asio::awaitable<void> HttpsFake::serve(asio::ip::tcp::socket socket) {
  ++connections_;
  ++open_;
  struct Ended {
    std::atomic<std::size_t>& open;
    ~Ended() { --open; }
  } ended{open_};
  auto stream = std::make_shared<Stream>(std::move(socket), tls_);
  if (auto [ec] = co_await stream->async_handshake(asio::ssl::stream_base::server, kTuple); ec) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    auto [ec, n] = co_await http::async_read(*stream, buffer, request, kTuple);
    idle_.erase(stream);
    if (timed_out_.contains(stream)) {
      // Timed out: nothing more is answered; the client's end of the stream ends it.
      char byte = 0;
      while (!ec) std::tie(ec, n) = co_await stream->next_layer().async_read_some(asio::buffer(&byte, 1), kTuple);
      timed_out_.erase(stream);
      co_return;
    }
    if (ec) co_return;
    Request seen{std::string(request.method_string()), std::string(request.target()), {}, request.body(), {}};
    for (const auto& field : request) seen.headers[lower(field.name_string())] = std::string(field.value());
    if (const char* sni = SSL_get_servername(stream->native_handle(), TLSEXT_NAMETYPE_host_name)) seen.server_name = sni;
    const bool head = request.method() == http::verb::head;
    Reply reply = handler_(std::move(seen));
    if (reply.drop) co_return;
    if (!reply.raw.empty()) {
      if (!reply.close) idle_.insert(stream);
      auto [wec, wn] = co_await asio::async_write(*stream, asio::buffer(reply.raw), kTuple);
      if (wec || reply.close) {
        idle_.erase(stream);
        co_return;
      }
      continue;
    }
    if (reply.silent) {
      // Held open until the fake goes; the client's own deadline ends the exchange.
      asio::steady_timer hold(io_, std::chrono::hours(1));
      co_await hold.async_wait(kTuple);
      co_return;
    }
    http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
    if (!reply.content_type.empty()) response.set(http::field::content_type, reply.content_type);
    for (const auto& [k, v] : reply.headers) response.set(k, v);
    response.body() = std::move(reply.body);
    const bool keep = request.keep_alive() && !reply.close && !reply.until_close && reply.cut_after == 0;
    response.keep_alive(keep);
    if (reply.until_close) {
      co_await http::async_write(*stream, response, kTuple);
      co_return;  // the socket closes with the stream
    }
    response.prepare_payload();
    if (head) {
      // The header of the answer to GET, its length included, and no body.
      http::response<http::empty_body> header{response.result(), 11};
      for (const auto& field : response) header.set(field.name_string(), field.value());
      if (keep) idle_.insert(stream);
      if (auto [wec, wn] = co_await http::async_write(*stream, header, kTuple); wec || !keep) {
        idle_.erase(stream);
        co_return;
      }
      continue;
    }
    if (reply.cut_after != 0) {
      std::ostringstream whole;
      whole << response;
      const std::string text = whole.str();
      co_await asio::async_write(*stream, asio::buffer(text.data(), std::min(reply.cut_after, text.size())), kTuple);
      co_return;  // no TLS close: the peer sees the connection die
    }
    // Idle from the moment the answer is handed to the socket, which sends a short one at once: a
    // client that has read its answer always finds the connection idle.
    if (keep) idle_.insert(stream);
    if (auto [wec, wn] = co_await http::async_write(*stream, response, kTuple); wec) {
      idle_.erase(stream);
      co_return;
    }
    if (!keep) {
      co_await stream->async_shutdown(kTuple);
      co_return;
    }
  }
}

}  // namespace kelvane::testing

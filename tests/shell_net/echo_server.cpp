/*
 * Runs a loopback WebSocket server on a background thread for the client tests. The constructor
 * binds an ephemeral port, spawns accept_loop on the server's own io_context and runs that context
 * on one thread. Each accepted socket becomes either an echo session that also obeys control
 * texts, or a decline session that answers HTTP 404. Sessions record received texts, close reasons
 * and their ends in Impl under its mutex, and the accessors copy these out for the test thread.
 * The destructor stops the io_context and joins the thread.
 */
#include "shell_net/echo_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "common/net.h"
#include "common/runtime.h"

namespace kelvane::testing {

using namespace net;
using tcp = asio::ip::tcp;

// Shared by the io thread, which writes received, closes and ended, and the test thread, which
// reads them through the accessors; mutex guards those three.
struct EchoServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  bool decline = false;
  std::thread thread;
  // Mutable so the const accessors can lock it.
  mutable std::mutex mutex;
  std::vector<std::string> received;
  std::vector<websocket::close_reason> closes;
  // Counts the sessions whose read loop has finished after a completed handshake.
  int ended = 0;
};

namespace {

// The tasks take the server by reference: their frames belong to its io_context, which the server
// outlives.
asio::awaitable<void> decline_session(tcp::socket socket) {
  // Reads one HTTP request and answers 404 with body "no" without upgrading, so the client's
  // WebSocket handshake fails. A read error ends the task without an answer.
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  auto [ec, n] = co_await http::async_read(stream, buffer, req, kTuple);
  if (ec) co_return;
  http::response<http::string_body> res{http::status::not_found, req.version()};
  res.body() = "no";
  res.prepare_payload();
  co_await http::async_write(stream, res, kTuple);
}

asio::awaitable<void> session(EchoServer::Impl& impl, tcp::socket socket) {
  websocket::stream<beast::tcp_stream> ws(std::move(socket));
  // A failed handshake ends the session without counting it in ended.
  auto [aec] = co_await ws.async_accept(kTuple);
  if (aec) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, kTuple);
    if (ec) {
      std::lock_guard lk(impl.mutex);
      // Only a close frame from the client records its reason. Any other read error just ends the
      // loop.
      if (ec == websocket::error::closed) impl.closes.push_back(ws.reason());
      break;
    }
    auto text = beast::buffers_to_string(buffer.data());
    {
      std::lock_guard lk(impl.mutex);
      impl.received.push_back(text);
    }
    // Closing the socket directly sends no close frame, so the client sees a lost connection
    // instead of a close.
    if (text == "drop") {
      beast::error_code ignored;
      ws.next_layer().socket().close(ignored);
      break;
    }
    if (text == "close") {
      // The code 4000 and this reason are what the client tests expect to receive as the peer's
      // close.
      co_await ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(4000), "server says bye"), kTuple);
      break;
    }
    if (text == "stall") {
      // Reads nothing more; the frame goes with the io_context.
      asio::steady_timer never(ws.get_executor(), asio::steady_timer::time_point::max());
      co_await never.async_wait(kTuple);
      break;
    }
    if (text == "binary") {
      const unsigned char bytes[] = {0, 1, 255};
      ws.binary(true);
      co_await ws.async_write(asio::buffer(bytes), kTuple);
    } else if (text.starts_with("binary ")) {
      // The count follows the 7 characters of "binary ". Byte i holds i mod 256, so "binary 65536"
      // ends with 255 at index 65535.
      std::vector<unsigned char> bytes(std::stoul(text.substr(7)));
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
      ws.binary(true);
      co_await ws.async_write(asio::buffer(bytes), kTuple);
    } else {
      // The echo goes back as the same frame type that was received.
      ws.text(ws.got_text());
      co_await ws.async_write(buffer.data(), kTuple);
    }
    // The buffer is emptied so that the next echo carries only the next frame's bytes.
    buffer.consume(buffer.size());
  }
  std::lock_guard lk(impl.mutex);
  ++impl.ended;
}

asio::awaitable<void> accept_loop(EchoServer::Impl& impl) {
  for (;;) {
    auto [ec, socket] = co_await impl.acceptor.async_accept(kTuple);
    if (ec) co_return;
    // The branch is taken per connection, but decline is fixed at construction.
    if (impl.decline)
      rt::spawn_on(impl.io.get_executor(), decline_session(std::move(socket)));
    else
      rt::spawn_on(impl.io.get_executor(), session(impl, std::move(socket)));
  }
}

}  // namespace

EchoServer::EchoServer(bool decline) : impl_(std::make_unique<Impl>()) {
  impl_->decline = decline;
  // Port 0 lets the system choose a free port, which port() reads back from the acceptor.
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // The accept loop is spawned before the thread starts, so run() has work and does not return at
  // once.
  rt::spawn_on(impl_->io.get_executor(), accept_loop(*impl_));
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

EchoServer::~EchoServer() {
  // stop() leaves the suspended sessions, stalled ones included, unfinished; their frames go when
  // the io_context is destroyed after the join.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t EchoServer::port() const { return impl_->acceptor.local_endpoint().port(); }
std::string EchoServer::url() const { return fmt::format("ws://127.0.0.1:{}/", port()); }

// Each accessor returns a copy taken under the lock, so the caller can keep reading it while
// sessions go on appending.
std::vector<std::string> EchoServer::received() const {
  std::lock_guard lk(impl_->mutex);
  return impl_->received;
}
std::vector<websocket::close_reason> EchoServer::closes() const {
  std::lock_guard lk(impl_->mutex);
  return impl_->closes;
}
int EchoServer::ended() const {
  std::lock_guard lk(impl_->mutex);
  return impl_->ended;
}

}  // namespace kelvane::testing

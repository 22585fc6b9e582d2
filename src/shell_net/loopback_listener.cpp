/*
 * Runs short-lived HTTP listeners on the IPv4 loopback address, kept in a process-wide map by port
 * so that a later cancel can find them. Starting binds the first usable port, registers the
 * Listener and spawns its accept loop on its strand. Each connection is served once; a page load
 * is then offered to the handler under the handling mutex. A take by the handler, or a cancel,
 * runs stop, which marks the listener stopped, drops its map entry and closes the acceptor on its
 * own executor.
 */
#include "shell_net/loopback_listener.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "common/net.h"
#include "common/runtime.h"

namespace kelvane::shell_net {

using namespace net;
using tcp = asio::ip::tcp;

namespace {

struct Listener {
  explicit Listener(asio::any_io_executor ex) : acceptor(ex) {}
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::string page;
  std::mutex handling;  // one handler call at a time
  RedirectHandler handler;
  bool taken = false;  // under `handling`: the handler took a request as the redirect
  std::atomic<bool> stopped{false};
};

struct Listeners {
  std::mutex mutex;
  std::map<std::uint16_t, std::shared_ptr<Listener>> by_port;
};
Listeners& listeners() {
  static auto* l = new Listeners();  // reached by tasks that may outlive static destructors
  return *l;
}

void stop(const std::shared_ptr<Listener>& l) {
  // The exchange lets only the first caller through, so a handler's take racing a cancel never
  // stops the listener twice.
  if (l->stopped.exchange(true)) return;
  {
    auto& all = listeners();
    std::lock_guard lk(all.mutex);
    // The entry is erased only while it still points to this listener; an entry for the same port
    // that points elsewhere is left alone.
    if (auto it = all.by_port.find(l->port); it != all.by_port.end() && it->second == l) all.by_port.erase(it);
  }
  // Closing on the acceptor's executor keeps the close from running beside the accept loop there.
  asio::post(l->acceptor.get_executor(), [l] {
    boost::system::error_code ignored;
    l->acceptor.close(ignored);
  });
}

http::response<http::string_body> response(http::status status, unsigned version, std::string_view type,
                                           std::string body) {
  http::response<http::string_body> res{status, version};
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.body() = std::move(body);
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

rt::Task<void> serve(std::shared_ptr<Listener> l, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(16 * 1024);
  stream.expires_after(std::chrono::seconds(10));
  auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
  if (ec) co_return;
  const auto& req = parser.get();
  std::string target(req.target());
  // The path without its query: "/cb?code=1" gives "/cb", and a target with no '?' is kept whole.
  std::string_view path = std::string_view(target).substr(0, target.find('?'));
  // Only a page load can be the redirect: the browser's icon request and other methods are not.
  bool redirect = req.method() == http::verb::get && path != "/favicon.ico" && !target.empty() && target[0] == '/';
  auto res = redirect ? response(http::status::ok, req.version(), "text/html; charset=utf-8", l->page)
             : req.method() == http::verb::get
                 ? response(http::status::not_found, req.version(), "text/plain; charset=utf-8", "not found")
                 : response(http::status::method_not_allowed, req.version(), "text/plain; charset=utf-8",
                            "method not allowed");
  co_await http::async_write(stream, res, kTuple);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (!redirect || l->stopped) co_return;
  {
    std::lock_guard lk(l->handling);
    // Rechecked under the lock: while this request waited, another may have been taken as the
    // redirect or the listener cancelled.
    if (l->taken || l->stopped) co_return;
    // The redirect address names localhost, so the URL handed on does too.
    l->taken = l->handler(fmt::format("http://localhost:{}{}", l->port, target));
    if (!l->taken) co_return;
  }
  // stop runs after the lock is released; it takes the map's mutex and posts the acceptor's close.
  stop(l);
}

rt::Task<void> accept_redirects(std::shared_ptr<Listener> l) {
  co_await accept_loop(l->acceptor, l->stopped, "OAuth", [&l](tcp::socket socket) {
    auto ex = socket.get_executor();
    rt::spawn_on(ex, serve(l, std::move(socket)));
  });
}

}  // namespace

std::string default_callback_page() {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Kelvane</title></head>"
         "<body>Please return to the app.</body></html>";
}

Result<std::uint16_t> start_loopback_listener(const std::vector<std::uint16_t>& ports, std::string page,
                                              RedirectHandler handler) {
  if (ports.empty()) return fail("no port to listen on");
  auto& io = rt::Runtime::get().io();
  boost::system::error_code last;
  // Ports are tried in order; one whose open, option, bind or listen fails is skipped with its
  // error kept, so when all fail the last error's text is answered.
  for (auto port : ports) {
    auto l = std::make_shared<Listener>(asio::make_strand(io));
    boost::system::error_code ec;
    tcp::endpoint ep(asio::ip::address_v4::loopback(), port);
    l->acceptor.open(ep.protocol(), ec);
    if (!ec) l->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) l->acceptor.bind(ep, ec);
    if (!ec) l->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      last = ec;
      continue;
    }
    // local_endpoint gives the real port, which differs from the list's value when that value is
    // 0.
    l->port = l->acceptor.local_endpoint(ec).port();
    l->page = std::move(page);
    l->handler = std::move(handler);
    {
      auto& all = listeners();
      std::lock_guard lk(all.mutex);
      all.by_port[l->port] = l;
    }
    rt::spawn_on(l->acceptor.get_executor(), accept_redirects(l));
    return l->port;
  }
  return fail(last.message());
}

Result<void> cancel_loopback_listener(std::uint16_t port) {
  std::shared_ptr<Listener> l;
  {
    auto& all = listeners();
    std::lock_guard lk(all.mutex);
    auto it = all.by_port.find(port);
    if (it == all.by_port.end()) return fail(fmt::format("no OAuth listener is running on port {}", port));
    // The entry is copied out and stop called after the lock is released, because stop locks this
    // same non-recursive mutex.
    l = it->second;
  }
  stop(l);
  return {};
}

}  // namespace kelvane::shell_net

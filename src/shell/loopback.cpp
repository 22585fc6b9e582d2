/*
 * Serves the embedded page over HTTP and the bridge over WebSocket on a port of 127.0.0.1. start
 * binds the acceptor and spawns the accept loop, and each connection then runs serve_connection,
 * which answers page requests until an upgrade arrives. An upgrade that passes the path, token and
 * Origin checks is handed to run_bridge. run_bridge joins the session group, attaches a sink to
 * the bridge, and runs a writer and a stall watch beside its read loop; the three share one
 * PageQueue. stop closes the acceptor and the group, and the group then drops every live socket so
 * that each session ends.
 */
#include "shell/loopback.h"

#include "shell/acl.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include "common/channel.h"
#include "common/log.h"
#include "common/net.h"
#include "common/runtime.h"
#include "shell/page_outbox.h"

namespace kelvane {

using namespace net;
using tcp = asio::ip::tcp;

namespace {

// 4 MiB cap on one incoming message; read_message_max makes a larger one fail the read, which ends
// that session.
constexpr std::size_t kMaxMessage = 4 * 1024 * 1024;

using WsStream = websocket::stream<beast::tcp_stream>;

// The open bridge sockets; a session leaves the group when it ends, so the group holds only live ones.
class SessionGroup {
 public:
  // RAII ticket: its destructor takes the session out of the group, and because it cannot be
  // copied that happens exactly once.
  class Membership {
   public:
    Membership(SessionGroup& group, std::uint64_t id) : group_(group), id_(id) {}
    ~Membership() { group_.leave(id_); }
    Membership(const Membership&) = delete;
    Membership& operator=(const Membership&) = delete;

   private:
    SessionGroup& group_;
    std::uint64_t id_;
  };

  // Null once the group is closed: the socket is dropped at once.
  std::unique_ptr<Membership> join(const std::shared_ptr<WsStream>& ws) {
    std::lock_guard lk(mutex_);
    if (closed_) return nullptr;
    // Ids only rise, so a late leave can never remove a newer member.
    auto id = next_id_++;
    // Held weakly: the session's own shared_ptr owns the stream, and the group only reaches it
    // while it lives.
    members_.emplace(id, ws);
    return std::make_unique<Membership>(*this, id);
  }

  // Drops every member's socket on its own executor; their sessions then end.
  void close() {
    std::lock_guard lk(mutex_);
    closed_ = true;
    // The drop is posted to the stream's executor because the stream is only touched there; a
    // member whose stream is already gone is skipped.
    for (auto& [id, w] : members_)
      if (auto ws = w.lock()) asio::post(ws->get_executor(), [ws] { drop_socket(*ws); });
  }

  std::size_t size() const {
    std::lock_guard lk(mutex_);
    return members_.size();
  }

 private:
  // Reached only through Membership's destructor.
  void leave(std::uint64_t id) {
    std::lock_guard lk(mutex_);
    members_.erase(id);
  }

  mutable std::mutex mutex_;
  bool closed_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::weak_ptr<WsStream>> members_;
};

}  // namespace

// Shared by the server object and every coroutine through shared_ptr, so it outlives
// LoopbackServer while sessions still run.
struct LoopbackServer::Impl {
  Impl(Bridge& b, const AssetTable& a, std::string t, OutgoingLimits l, asio::any_io_executor ex)
      : bridge(b), assets(a), token(std::move(t)), limits(l), acceptor(ex) {}
  Bridge& bridge;
  const AssetTable& assets;
  std::string token;
  OutgoingLimits limits;
  tcp::acceptor acceptor;
  // Stays 0 until start reads back the port the system chose.
  std::uint16_t port = 0;
  // Set once by stop, which may run on any thread.
  std::atomic<bool> stopped{false};
  SessionGroup sessions;

  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port); }
};

namespace {

using Impl = LoopbackServer::Impl;

// Returns the value of the first pair whose name matches exactly, with no percent-decoding: in
// "a=1&token=ab", "token" gives "ab". A pair without '=' is skipped, and a missing name gives an
// empty view.
std::string_view query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto part = query.substr(0, amp);
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

bool same_secret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp takes the same time wherever the bytes differ; an empty value never matches, so
  // a request with no token parameter is refused.
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The socket's page must be our own page, holding this run's token.
bool bridge_allowed(const Impl& impl, const http::request<http::string_body>& req) {
  std::string_view target = req.target();
  auto q = target.find('?');
  // The path must be exactly "/bridge"; "/bridge/" fails.
  if (target.substr(0, q) != "/bridge") return false;
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  if (!same_secret(query_value(query, "token"), impl.token)) return false;
  auto origin = req.find(http::field::origin);
  // A request with no Origin header is refused.
  return origin != req.end() && origin->value() == impl.origin();
}

http::response<http::string_body> plain(http::status status, unsigned version, std::string body) {
  http::response<http::string_body> res{status, version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// Only GET and HEAD are served (405 otherwise), and the query is cut off before the asset lookup;
// an unknown path gives 404 with serve_asset's error text.
http::response<http::string_body> serve_page(const Impl& impl, const http::request<http::string_body>& req) {
  if (req.method() != http::verb::get && req.method() != http::verb::head)
    return plain(http::status::method_not_allowed, req.version(), "method not allowed");
  std::string_view target = req.target();
  auto path = target.substr(0, target.find('?'));
  auto served = serve_asset(impl.assets, path, PolicyOrigins{impl.origin(), {}});
  if (!served) return plain(http::status::not_found, req.version(), served.error());
  http::response<http::string_body> res{http::status::ok, req.version()};
  res.set(http::field::content_type, served->content_type);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  if (served->content_security_policy) res.set("Content-Security-Policy", *served->content_security_policy);
  res.body() = std::move(served->body);
  res.prepare_payload();
  // prepare_payload has already set Content-Length from the full body, so a HEAD reply announces
  // the size a GET would send.
  if (req.method() == http::verb::head) res.body().clear();
  res.keep_alive(req.keep_alive());
  return res;
}

// What one socket's writer shares with the bridge's sink and its stall watch.
struct PageQueue {
  PageQueue(OutgoingLimits limits, asio::any_io_executor ex)
      : outbox(limits, "[Loopback] A page is not reading its bridge socket; messages to it are dropped"),
        stall_timeout(limits.stall_timeout),
        wake(ex) {}
  PageOutbox outbox;
  // Kept beside the outbox so the watch can tell a full queue from an idle one.
  std::chrono::steady_clock::duration stall_timeout;
  // The stall watch sleeps on it; touched only on the socket's strand.
  asio::steady_timer wake;
  // Set by run_bridge once its read loop ends; the watch checks it after every wake.
  bool closed = false;
};

// Messages go out one by one, with no timer of their own: a page that keeps up costs one wake-up a
// message, not three.
rt::Task<void> write_to_page(std::shared_ptr<WsStream> ws, std::shared_ptr<PageQueue> queue,
                             rt::Receiver<std::string> rx) {
  // Loops until recv yields nothing, which happens once run_bridge closes the sender.
  while (auto text = co_await rx.recv()) {
    ws->text(true);
    auto [ec, n] = co_await ws->async_write(asio::buffer(*text), kTuple);
    // The bytes are released even when the write fails, so the bound does not keep counting a text
    // that will never go out.
    queue->outbox.sent(text->size());
    if (ec) break;
  }
  // Ends the channel from this side after a write error; in offer, a send that reports failure
  // gives its bytes back at once.
  rx.close();
}

// Asleep until the queue first refuses a message; from then on, while it stays full, it wakes at
// the stall deadline and drops the socket once the page has read nothing for the whole time-out.
rt::Task<void> watch_for_stall(std::shared_ptr<WsStream> ws, std::shared_ptr<PageQueue> queue) {
  for (;;) {
    // A max deadline means the timer sleeps until queue_for_page or run_bridge cancels it; the
    // cancel error is ignored.
    queue->wake.expires_at(std::chrono::steady_clock::time_point::max());
    (void)co_await queue->wake.async_wait(kTuple);
    for (;;) {
      if (queue->closed) co_return;
      auto now = std::chrono::steady_clock::now();
      auto deadline = queue->outbox.bound().stall_deadline();
      // Not full: the deadline counts from now. A refusal after `now` wakes this watch again.
      if (deadline >= now + queue->stall_timeout) break;
      queue->wake.expires_at(deadline);
      (void)co_await queue->wake.async_wait(kTuple);
      if (queue->closed) co_return;
      // If the page has read since, stalled is false, and the loop computes a later deadline.
      if (queue->outbox.bound().stalled()) {
        log::err("[Loopback] Dropped a bridge socket whose page stopped reading");
        drop_socket(*ws);
        co_return;
      }
    }
  }
}

// Queues a text for the page without waiting; while the page's queue is full, the text is dropped.
void queue_for_page(const rt::Sender<std::string>& tx, const std::shared_ptr<PageQueue>& queue, std::string text) {
  // A text the channel will not take makes offer release its bytes straight away.
  auto admitted = queue->outbox.offer(std::move(text), [&tx](std::string t) { return static_cast<bool>(tx.send(std::move(t))); });
  // Only the first refusal of each spell wakes the watch; the cancel is posted because this may
  // run on any thread, while the timer belongs to the socket's executor.
  if (admitted == PageOutbox::Admission::FirstRefused)
    asio::post(queue->wake.get_executor(), [queue] { queue->wake.cancel(); });
}

rt::Task<void> run_bridge(std::shared_ptr<Impl> impl, std::shared_ptr<WsStream> ws,
                          http::request<http::string_body> req) {
  // Lifts the 30 s read deadline set by serve_connection, which would otherwise cut a quiet
  // bridge; the WebSocket's own suggested server time-outs take over.
  beast::get_lowest_layer(*ws).expires_never();
  ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws->read_message_max(kMaxMessage);
  // The request has already been read, so the handshake answers it rather than reading another.
  auto [aec] = co_await ws->async_accept(req, kTuple);
  if (aec) co_return;
  auto membership = impl->sessions.join(ws);
  // The group is closed: returning drops the last owner of the stream.
  if (!membership) co_return;
  auto [tx, rx] = rt::channel<std::string>();
  auto queue = std::make_shared<PageQueue>(impl->limits, ws->get_executor());
  // Copies the sender and queue, so it stays usable from any thread the bridge calls it on, even
  // after this coroutine ends.
  Bridge::Sink sink = [tx, queue](std::string text) { queue_for_page(tx, queue, std::move(text)); };
  auto id = impl->bridge.attach(sink);
  auto ex = co_await asio::this_coro::executor;
  rt::spawn_on(ex, write_to_page(ws, queue, std::move(rx)));
  rt::spawn_on(ex, watch_for_stall(ws, queue));
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws->async_read(buffer, kTuple);
    if (ec) break;
    // A flat buffer is one piece; the bridge answers every text itself and never throws.
    if (ws->got_text())
      impl->bridge.handle_message(std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()), sink,
                                  kMainWindowLabel);
    // Empties the buffer so the next message starts at its front.
    buffer.consume(buffer.size());
  }
  // Detach first so the bridge stops calling the sink; closing the sender then ends the writer,
  // and the flag with the cancel makes the watch return. The membership leaves the group when the
  // coroutine ends.
  impl->bridge.detach(id);
  tx.close();
  queue->closed = true;
  queue->wake.cancel();
}

// Keep-alive loop with a fresh parser for each request, a 64 KiB body limit and 30 s to read each
// request.
rt::Task<void> serve_connection(std::shared_ptr<Impl> impl, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024);
    stream.expires_after(std::chrono::seconds(30));
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
    // A read error or a time-out ends the connection without a reply.
    if (ec) co_return;
    auto req = parser.release();
    if (websocket::is_upgrade(req)) {
      if (!bridge_allowed(*impl, req)) {
        auto res = plain(http::status::forbidden, req.version(), "forbidden");
        res.keep_alive(false);
        co_await http::async_write(stream, res, kTuple);
        // Half-closes after the 403 so the client sees the end of the reply.
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
      auto ws = std::make_shared<WsStream>(std::move(stream));
      // Awaited, so the connection task lasts as long as its bridge session.
      co_await run_bridge(impl, ws, std::move(req));
      co_return;
    }
    auto res = serve_page(*impl, req);
    bool keep = res.keep_alive();
    auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
    if (wec || !keep) break;
  }
  // Half-closes once the client asked to close or a write failed.
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

rt::Task<void> accept_connections(std::shared_ptr<Impl> impl) {
  co_await accept_loop(impl->acceptor, impl->stopped, "Loopback", [&impl](tcp::socket socket) {
    auto ex = socket.get_executor();
    // Each accepted socket gets its own task on that socket's executor.
    rt::spawn_on(ex, serve_connection(impl, std::move(socket)));
  });
}

}  // namespace

// Gives 64 hex characters; if RAND_bytes fails it gives an empty string, which start treats as
// failure.
std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return {};
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

Result<std::shared_ptr<LoopbackServer>> LoopbackServer::start(Bridge& bridge, const AssetTable& assets,
                                                              std::string token, net::OutgoingLimits limits) {
  if (token.empty()) token = random_token();
  if (token.empty()) return fail("loopback bridge: no random source for the token");
  auto& io = rt::Runtime::get().io();
  // The acceptor runs on a strand of the runtime's io context, and stop posts its close to that
  // same strand.
  auto impl = std::make_shared<Impl>(bridge, assets, std::move(token), limits, asio::make_strand(io));
  boost::system::error_code ec;
  // Port 0 lets the system pick a free port, and the server listens on IPv4 loopback only.
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(fmt::format("loopback bridge: {}", ec.message()));
  impl->port = impl->acceptor.local_endpoint().port();
  rt::spawn_on(impl->acceptor.get_executor(), accept_connections(impl));
  // Built with new because the constructor is private and make_shared cannot reach it.
  return std::shared_ptr<LoopbackServer>(new LoopbackServer(impl));
}

LoopbackServer::~LoopbackServer() { stop(); }

std::uint16_t LoopbackServer::port() const { return impl_->port; }
const std::string& LoopbackServer::token() const { return impl_->token; }
std::string LoopbackServer::origin() const { return impl_->origin(); }
std::string LoopbackServer::address() const { return fmt::format("{}/?token={}", origin(), impl_->token); }

void LoopbackServer::stop() {
  // exchange makes stop run once; the destructor's call after an explicit stop returns here.
  if (impl_->stopped.exchange(true)) return;
  auto impl = impl_;
  // impl is copied into the handler so it stays alive until the acceptor is closed.
  asio::post(impl->acceptor.get_executor(), [impl] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
  });
  impl->sessions.close();
}

std::size_t LoopbackServer::open_sessions() const { return impl_->sessions.size(); }

}  // namespace kelvane

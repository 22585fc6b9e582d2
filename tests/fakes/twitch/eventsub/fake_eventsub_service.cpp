/*
 * Runs one TLS listener on loopback, driven by a private io_context thread. Each accepted
 * connection gets a TLS handshake and has its first HTTP request read, and then it is split: a
 * WebSocket upgrade becomes a numbered Session (or is reset while the host is down), and anything
 * else is recorded as a Helix request and answered by the current handler. The test-thread methods
 * look up a session under mutex_ and post the actual work to the io thread, where Session::queue
 * serialises all writes through a single drain coroutine per session. The session list, handler,
 * recorded requests, down flag, keepalive, released flag and pongs are guarded by mutex_, while
 * outbox, writing and gate_ are touched only on the io thread.
 */
#include "fakes/twitch/eventsub/fake_eventsub_service.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>

#include "common/runtime.h"

namespace kelvane::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
// Completions hand back the error code in a tuple instead of throwing, so every step checks ec
// itself and ends its coroutine quietly on failure.
constexpr auto kTupleToken = asio::as_tuple(asio::use_awaitable);

// Closes with a reset (RST), not the orderly end of the stream.
void reset(tcp::socket& socket) {
  boost::system::error_code ignored;
  // A linger of zero seconds makes close() send RST and discard unsent data, so the peer sees a
  // connection reset rather than end of stream.
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

}  // namespace

struct FakeEventSubService::Session {
  // Close sends a close frame with the normal code and ignores the payload.
  enum class Op { Text, Ping, Close };
  explicit Session(beast::ssl_stream<tcp::socket> stream) : ws(std::move(stream)) {}

  websocket::stream<beast::ssl_stream<tcp::socket>> ws;
  std::deque<std::pair<Op, std::string>> outbox;  // used on the fake's thread only
  // True while a drain coroutine is running; Beast allows only one write in flight per stream, so
  // at most one drain may exist.
  bool writing = false;
  // Set false by serve when its read loop ends; it is read from the test thread without the mutex,
  // hence atomic.
  std::atomic<bool> open{true};
  std::vector<std::string> pongs;  // under the service's mutex

  // Must run on the io thread. When a drain is already running it only appends, and that drain's
  // loop picks up the new item because it rechecks outbox after every write.
  void queue(Op op, std::string payload, asio::io_context& io) {
    outbox.emplace_back(op, std::move(payload));
    if (writing) return;
    writing = true;
    rt::spawn_on(io.get_executor(), drain(this));
  }

  // Each item is moved out and popped before awaiting, so queue may append during the write. The
  // first error stops the loop and leaves the remaining items in outbox.
  static asio::awaitable<void> drain(Session* self) {
    while (!self->outbox.empty()) {
      auto [op, payload] = std::move(self->outbox.front());
      self->outbox.pop_front();
      boost::system::error_code ec;
      if (op == Op::Text) {
        std::tie(ec, std::ignore) = co_await self->ws.async_write(asio::buffer(payload), kTupleToken);
      } else if (op == Op::Ping) {
        std::tie(ec) = co_await self->ws.async_ping(websocket::ping_data(payload), kTupleToken);
      } else {
        std::tie(ec) = co_await self->ws.async_close(websocket::close_code::normal, kTupleToken);
      }
      if (ec) break;
    }
    // Clearing the flag lets the next queue start a fresh drain, which also takes any frames left
    // behind after an error.
    self->writing = false;
  }
};

FakeEventSubService::FakeEventSubService()
    : tls_(asio::ssl::context::tls_server), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
  // The certificate is installed before the accept loop starts, so every handshake uses it.
  ca_.issue(tls_, {"IP:127.0.0.1", "DNS:localhost"});
  port_ = acceptor_.local_endpoint().port();
  // gate_ never expires on its own; held answers wait until release_held cancels it, and cancel
  // wakes every waiter with an error that the tuple token swallows.
  gate_.expires_at(asio::steady_timer::time_point::max());
  // n is the request's 1-based position among all Helix requests, DELETEs included, so a POST
  // arriving third is confirmed as "sub-3".
  helix_ = [](const HelixRequest& r, std::size_t n) {
    return r.method == "DELETE" ? HelixReply{204, ""} : confirmed(n);
  };
  // Spawned before the thread starts run(), so run() has work and does not return at once.
  rt::spawn_on(io_.get_executor(), accept_loop());
  thread_ = std::thread([this] { io_.run(); });
}

FakeEventSubService::~FakeEventSubService() {
  // stop() abandons pending coroutines; join waits until the io thread has left run().
  io_.stop();
  thread_.join();
}

std::string FakeEventSubService::url(std::string_view query) const {
  return fmt::format("wss://127.0.0.1:{}/ws{}", port_, query);
}

void FakeEventSubService::welcome_with(std::optional<unsigned> keepalive_seconds) {
  std::lock_guard lk(mutex_);
  // serve reads this once per session right after accepting, so a change affects only sessions
  // accepted later.
  keepalive_ = keepalive_seconds;
}

std::string FakeEventSubService::welcome_json(const std::string& session_id, unsigned keepalive_seconds) {
  // The message id is derived from the session id, for example "welcome-session-2"; reconnect_url
  // is always null.
  nlohmann::json j = {
      {"metadata",
       {{"message_id", "welcome-" + session_id},
        {"message_type", "session_welcome"},
        {"message_timestamp", "2023-07-19T14:56:51.634234626Z"}}},
      {"payload",
       {{"session",
         {{"id", session_id},
          {"status", "connected"},
          {"connected_at", "2023-07-19T14:56:51.616329898Z"},
          {"keepalive_timeout_seconds", keepalive_seconds},
          {"reconnect_url", nullptr}}}}}};
  return j.dump();
}

FakeEventSubService::HelixReply FakeEventSubService::confirmed(std::size_t number) {
  // Doubled braces are fmt escapes; confirmed(3) gives status 202 with id "sub-3" and total 3.
  return {202, fmt::format(R"({{"data":[{{"id":"sub-{}","status":"enabled"}}],"total":{},"max_total_cost":10000}})",
                           number, number)};
}

std::size_t FakeEventSubService::sessions() const {
  std::lock_guard lk(mutex_);
  return sessions_.size();
}

std::shared_ptr<FakeEventSubService::Session> FakeEventSubService::session(std::size_t n) const {
  std::lock_guard lk(mutex_);
  // Numbers are 1-based; 0 or anything past the count gives nullptr, so every per-session call
  // does nothing for an unknown number.
  return n >= 1 && n <= sessions_.size() ? sessions_[n - 1] : nullptr;
}

bool FakeEventSubService::is_open(std::size_t n) const {
  auto s = session(n);
  return s && s->open;
}

void FakeEventSubService::send(std::size_t n, std::string text) {
  // Posted because outbox and writing are used only on the io thread.
  if (auto s = session(n))
    asio::post(io_, [this, s, text = std::move(text)]() mutable { s->queue(Session::Op::Text, std::move(text), io_); });
}

void FakeEventSubService::send_together(std::vector<std::pair<std::size_t, std::string>> frames) {
  std::vector<std::pair<std::shared_ptr<Session>, std::string>> to;
  for (auto& [n, text] : frames)
    if (auto s = session(n)) to.emplace_back(std::move(s), std::move(text));
  // All frames are queued inside one posted handler, so no other io-thread handler can run between
  // them; unknown numbers were already skipped above.
  asio::post(io_, [this, to = std::move(to)]() mutable {
    for (auto& [s, text] : to) s->queue(Session::Op::Text, std::move(text), io_);
  });
}

void FakeEventSubService::close(std::size_t n) {
  if (auto s = session(n)) asio::post(io_, [this, s] { s->queue(Session::Op::Close, "", io_); });
}

void FakeEventSubService::drop(std::size_t n) {
  // Goes around the outbox, so frames still queued for this session are never sent.
  if (auto s = session(n)) asio::post(io_, [s] { reset(beast::get_lowest_layer(s->ws)); });
}

void FakeEventSubService::set_down(bool down) {
  std::lock_guard lk(mutex_);
  down_ = down;
}

std::size_t FakeEventSubService::refused_upgrades() const {
  std::lock_guard lk(mutex_);
  return refused_upgrades_;
}

void FakeEventSubService::ping(std::size_t n, std::string payload) {
  if (auto s = session(n))
    asio::post(io_, [this, s, p = std::move(payload)]() mutable { s->queue(Session::Op::Ping, std::move(p), io_); });
}

std::vector<std::string> FakeEventSubService::pongs(std::size_t n) const {
  auto s = session(n);
  // The pongs vector is filled by the control callback under mutex_, so it is copied under the
  // same lock.
  std::lock_guard lk(mutex_);
  return s ? s->pongs : std::vector<std::string>{};
}

void FakeEventSubService::on_helix(HelixHandler handler) {
  std::lock_guard lk(mutex_);
  helix_ = std::move(handler);
}

void FakeEventSubService::release_held() {
  {
    std::lock_guard lk(mutex_);
    // Set under the lock first, so a request that checks released_ after this point answers
    // without waiting.
    released_ = true;
  }
  // The cancel is posted because gate_ is used only on the io thread.
  asio::post(io_, [this] { gate_.cancel(); });
}

std::vector<FakeEventSubService::HelixRequest> FakeEventSubService::helix_requests() const {
  std::lock_guard lk(mutex_);
  return helix_requests_;
}

asio::awaitable<void> FakeEventSubService::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(kTupleToken);
    // Any accept error ends the loop, and no further connections are taken.
    if (ec) co_return;
    // Each connection runs in its own coroutine, so a held or silent reply blocks only its own
    // connection.
    rt::spawn_on(io_.get_executor(), serve(std::move(socket)));
  }
}

asio::awaitable<void> FakeEventSubService::serve(tcp::socket socket) {
  beast::ssl_stream<tcp::socket> stream(std::move(socket), tls_);
  if (auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTupleToken); ec) co_return;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  // Only one HTTP request is read per connection; Helix responses turn keep-alive off.
  if (auto [ec, n] = co_await http::async_read(stream, buffer, request, kTupleToken); ec) co_return;

  if (websocket::is_upgrade(request)) {
    bool down = false;
    {
      std::lock_guard lk(mutex_);
      down = down_;
      // Counted under the same lock as the check, so refused_upgrades matches the resets exactly.
      if (down) ++refused_upgrades_;
    }
    if (down) {
      reset(beast::get_lowest_layer(stream));
      co_return;
    }
    auto s = std::make_shared<Session>(std::move(stream));
    // Registered before accept so every pong is recorded. The raw pointer keeps the callback,
    // stored inside the session's own stream, from holding a shared_ptr to that session.
    s->ws.control_callback([this, raw = s.get()](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::pong) return;
      std::lock_guard lk(mutex_);
      raw->pongs.emplace_back(payload);
    });
    // A failed upgrade never reaches sessions_, so numbering counts only accepted sessions.
    if (auto [ec] = co_await s->ws.async_accept(request, kTupleToken); ec) co_return;
    std::optional<unsigned> keepalive;
    std::size_t number = 0;
    {
      std::lock_guard lk(mutex_);
      sessions_.push_back(s);
      // The number is the session's position in sessions_, which is exactly what session(n) looks
      // up.
      number = sessions_.size();
      keepalive = keepalive_;
    }
    // The welcome goes through the outbox, so it is sent before any frame the test queues later.
    if (keepalive) s->queue(Session::Op::Text, welcome_json(fmt::format("session-{}", number), *keepalive), io_);
    // Beast answers pings and handles close frames and pongs only while a read is pending; data
    // frames from the client are discarded.
    for (;;) {
      beast::flat_buffer frame;
      auto [ec, n] = co_await s->ws.async_read(frame, kTupleToken);
      if (ec) break;
    }
    s->open = false;
    co_return;
  }

  HelixRequest seen{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
  // Header names are kept as the client wrote them; a repeated name keeps its last value.
  for (const auto& field : request) seen.headers[std::string(field.name_string())] = std::string(field.value());
  HelixHandler handler;
  std::size_t number = 0;
  {
    std::lock_guard lk(mutex_);
    helix_requests_.push_back(seen);
    number = helix_requests_.size();
    // The handler is copied so it runs outside the lock; on_helix during a call does not affect
    // that call.
    handler = helix_;
  }
  auto reply = handler(seen, number);
  // Returning destroys the stream, which closes the connection with no response.
  if (reply.drop) co_return;
  if (reply.silent) {
    char byte = 0;
    // Waits for one byte or an error, whichever comes first; the outcome is ignored.
    co_await stream.async_read_some(asio::buffer(&byte, 1), kTupleToken);  // ends when the client goes
    co_return;
  }
  bool wait = false;
  {
    std::lock_guard lk(mutex_);
    // Only held replies arriving before release_held wait; after it, held replies are answered at
    // once.
    wait = reply.held && !released_;
  }
  if (wait) co_await gate_.async_wait(kTupleToken);
  // 11 selects HTTP/1.1.
  http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
  response.set(http::field::content_type, "application/json");
  for (const auto& [name, value] : reply.headers) response.set(name, value);
  response.body() = reply.body;
  response.keep_alive(false);
  response.prepare_payload();
  co_await http::async_write(stream, response, kTupleToken);
  // The TLS shutdown follows the write; errors from both are ignored.
  co_await stream.async_shutdown(kTupleToken);
}

}  // namespace kelvane::testing

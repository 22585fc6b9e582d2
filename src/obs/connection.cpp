#include "obs/connection.h"

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/net.h"
#include "common/pending.h"
#include "obs/message.h"
#include "obs/protocol.h"
#include "obs/records.h"

namespace kelvane::obs {

using namespace net;
using Strand = asio::strand<asio::any_io_executor>;
using Clock = std::chrono::steady_clock;

std::string describe_event(const RawEvent& event) {
  return fmt::format("{} {}", log::escape(event.event_type), log::escape(event.event_data.dump()));
}

// A request waiting for its response.
struct Waiter {
  rt::Pending<boost::system::error_code, Result<Json>> answer;
  std::string request_type;
  Clock::time_point deadline;
};

struct Session {
  Session(Strand s, Timeouts t) : timeouts(t), strand(s), ws(s), clock(s) {}

  const Timeouts timeouts;

  // Used on the strand only.
  Strand strand;
  websocket::stream<beast::tcp_stream> ws;
  asio::steady_timer clock;               // wakes at the earliest deadline of the waiting requests
  std::optional<Clock::time_point> armed;  // where the clock is set
  std::string in_flight;                  // the message being written
  beast::flat_buffer in_buffer;           // the message being read
  std::optional<rt::Sender<RawEvent>> events_out;

  std::atomic<bool> open{false};
  std::mutex mutex;  // guards the members below
  std::map<std::string, Waiter> waiting;
  std::uint64_t next_id = 0;
  std::deque<std::string> outbox;
  bool writing = false;  // a write, or the close that ends the session, is under way on the strand
  std::optional<Clock::time_point> wake_at;  // no later than the earliest deadline of `waiting`
  std::optional<rt::Receiver<RawEvent>> events;
};

namespace {

// On the strand: the closing handshake, after which the socket goes.
void close_socket(std::shared_ptr<Session> s) {
  s->clock.cancel();
  s->ws.async_close(websocket::close_code::normal, [s](boost::system::error_code) { drop_socket(s->ws); });
}

// Ends the session for its users: waiting requests learn it, the socket closes once no write is under way.
void shut(const std::shared_ptr<Session>& s) {
  std::map<std::string, Waiter> waiting;
  bool idle = false;
  {
    std::lock_guard lk(s->mutex);
    if (!s->open) return;
    s->open = false;
    waiting.swap(s->waiting);
    s->outbox.clear();
    s->wake_at.reset();
    idle = !std::exchange(s->writing, true);
  }
  for (auto& [id, w] : waiting) w.answer.complete_next({}, fail("connection closed"));
  if (idle) asio::dispatch(s->strand, [s] { close_socket(s); });
}

// Where a write ends. A write that finishes at once completes as a continuation of its writer: the
// thread that wrote runs the rest, rather than waking another thread for it.
struct Written {
  std::shared_ptr<Session> s;
  void operator()(boost::system::error_code ec, std::size_t);
  friend bool asio_handler_is_continuation(Written*) { return true; }
};

// On the strand, with the write side claimed: writes the queued messages one after another, then
// gives the write side back; once the session is shut, closes the socket instead.
void write_next(std::shared_ptr<Session> s) {
  bool ending = false;
  {
    std::lock_guard lk(s->mutex);
    ending = !s->open;
    if (!ending && s->outbox.empty()) {
      s->writing = false;
      return;
    }
    if (!ending) {
      s->in_flight = std::move(s->outbox.front());
      s->outbox.pop_front();
    }
  }
  if (ending) return close_socket(std::move(s));
  auto data = asio::buffer(s->in_flight);
  s->ws.async_write(data, Written{std::move(s)});
}

void Written::operator()(boost::system::error_code ec, std::size_t) {
  if (ec) shut(s);
  write_next(std::move(s));
}

void arm_clock(const std::shared_ptr<Session>& s);

// On the strand: fails the requests whose time is up.
void on_clock(const std::shared_ptr<Session>& s) {
  s->armed.reset();
  std::vector<Waiter> late;
  {
    std::lock_guard lk(s->mutex);
    const auto now = Clock::now();
    s->wake_at.reset();
    for (auto it = s->waiting.begin(); it != s->waiting.end();) {
      if (it->second.deadline <= now) {
        late.push_back(std::move(it->second));
        it = s->waiting.erase(it);
        continue;
      }
      if (!s->wake_at || it->second.deadline < *s->wake_at) s->wake_at = it->second.deadline;
      ++it;
    }
  }
  for (auto& w : late) w.answer.complete_next({}, fail(fmt::format("request {} timed out", w.request_type)));
  arm_clock(s);
}

// On the strand: sets the clock to `wake_at`. One clock serves every request; a request that is
// answered leaves it set, and its wake-up finds nothing due.
void arm_clock(const std::shared_ptr<Session>& s) {
  std::optional<Clock::time_point> at;
  {
    std::lock_guard lk(s->mutex);
    at = s->wake_at;
  }
  if (!at || at == s->armed) return;
  s->armed = at;
  s->clock.expires_at(*at);
  s->clock.async_wait([s](boost::system::error_code ec) {
    if (!ec) on_clock(s);
  });
}

std::string close_text(const websocket::close_reason& reason) {
  if (reason.code == kAuthenticationFailedCloseCode) return std::string(kAuthenticationFailedText);
  if (reason.reason.empty()) return fmt::format("OBS closed the connection (code {})", reason.code);
  return fmt::format("OBS closed the connection (code {}: {})", reason.code, log::escape(std::string_view(reason.reason.data(), reason.reason.size())));
}

rt::Task<Result<wire::Message>> read_handshake_message(std::shared_ptr<Session> s) {
  beast::flat_buffer buffer;
  auto [ec, n] = co_await s->ws.async_read(buffer, kTuple);
  if (ec == websocket::error::closed) co_return fail(close_text(s->ws.reason()));
  if (ec) co_return fail(fmt::format("connection lost during the handshake: {}", ec.message()));
  auto tree = parse_json(beast::buffers_to_string(buffer.data()));
  if (!tree) co_return fail(fmt::format("invalid message from OBS: {}", tree.error()));
  auto msg = read_object<wire::Message>(*tree);
  if (!msg) co_return fail("invalid message from OBS: no opcode");
  co_return std::move(*msg);
}

bool is_op(const wire::Message& message, OpCode op) { return message.op == static_cast<std::int64_t>(op); }

rt::Task<Result<void>> write_handshake_message(std::shared_ptr<Session> s, std::string text) {
  auto [ec, n] = co_await s->ws.async_write(asio::buffer(text), kTuple);
  if (ec) co_return fail(fmt::format("connection lost during the handshake: {}", ec.message()));
  co_return Result<void>{};
}

rt::Task<Result<void>> handshake_steps(std::shared_ptr<Session> s, std::string host, std::uint16_t port,
                                       std::optional<std::string> password) {
  auto [rec, endpoints] = co_await resolve(host, port);
  if (rec) co_return fail(fmt::format("failed to resolve {}: {}", log::escape(host), rec.message()));
  auto [cec, ep] = co_await beast::get_lowest_layer(s->ws).async_connect(endpoints, kTuple);
  if (cec) co_return fail(fmt::format("failed to reach {}:{}: {}", log::escape(host), port, cec.message()));

  s->ws.read_message_max(kMaxFrameBytes);
  s->ws.set_option(client_timeouts(s->timeouts.handshake));
  s->ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
    req.set(beast::http::field::sec_websocket_protocol, "obswebsocket.json");
  }));
  auto [hec] = co_await s->ws.async_handshake(fmt::format("{}:{}", host, port), "/", kTuple);
  if (hec) co_return fail(fmt::format("WebSocket handshake failed: {}", hec.message()));
  s->ws.text(true);

  auto hello = co_await read_handshake_message(s);
  if (!hello) co_return fail(hello.error());
  if (!is_op(*hello, OpCode::Hello)) co_return fail(fmt::format("expected Hello (op 0), got op {}", hello->op));

  Json identify = {{"op", OpCode::Identify}, {"d", {{"rpcVersion", kRpcVersion}}}};
  if (auto asks = read_object<wire::HelloData>(hello->d); asks && password) {
    auto auth = read_object<wire::AuthenticationChallenge>(asks->authentication);
    if (!auth) co_return fail("invalid Hello from OBS: malformed authentication challenge");
    identify["d"]["authentication"] = auth_string(*password, auth->salt, auth->challenge);
  }
  if (auto w = co_await write_handshake_message(s, identify.dump()); !w) co_return fail(w.error());

  auto identified = co_await read_handshake_message(s);
  if (!identified) co_return fail(identified.error());
  if (!is_op(*identified, OpCode::Identified))
    co_return fail(fmt::format("expected Identified (op 2), got op {}", identified->op));
  co_return Result<void>{};
}

// Runs on the strand. A hung peer is cut off by the time-out or the stop, which close the socket.
rt::Task<Result<void>> handshake(std::shared_ptr<Session> s, std::string host, std::uint16_t port,
                                 std::optional<std::string> password, rt::CancellationToken stop) {
  auto drop = [s] { drop_socket(s->ws); };
  auto steps = handshake_steps(s, std::move(host), port, std::move(password));
  auto r = co_await bounded(std::move(steps), s->timeouts.handshake, drop, std::move(stop));
  if (!r && r.error() == Cut::Cancelled) co_return fail(std::string(kOpenCancelledText));
  if (!r) co_return fail("timed out waiting for OBS to identify the connection");
  co_return std::move(*r);
}

void deliver_response(Session& s, Response& response) {
  std::optional<Waiter> waiter;
  {
    std::lock_guard lk(s.mutex);
    auto it = s.waiting.find(response.request_id);
    if (it == s.waiting.end()) return;  // answered after its caller gave up
    waiter.emplace(std::move(it->second));
    s.waiting.erase(it);
  }
  waiter->answer.complete_next({}, answer_of(response));
}

// One message from OBS. A message we cannot read is skipped; the session itself is still sound.
void take_message(Session& s, std::string_view text) {
  auto message = read_message(text);
  if (auto* event = std::get_if<RawEvent>(&message)) (void)s.events_out->send(std::move(*event));
  else if (auto* response = std::get_if<Response>(&message)) deliver_response(s, *response);
}

void read_next(std::shared_ptr<Session> s);

// Where a read ends. Each read is started by the one before it, and the rest of a message that is
// already there completes as its continuation: the thread that read the frame runs the rest.
struct Read {
  std::shared_ptr<Session> s;
  void operator()(boost::system::error_code ec, std::size_t) {
    if (ec) {
      shut(s);
      s->events_out.reset();  // the event stream ends with the session
      return;
    }
    auto bytes = s->in_buffer.cdata();
    take_message(*s, std::string_view(static_cast<const char*>(bytes.data()), bytes.size()));
    s->in_buffer.consume(s->in_buffer.size());
    read_next(std::move(s));
  }
  friend bool asio_handler_is_continuation(Read*) { return true; }
};

// On the strand: reads until the session ends.
void read_next(std::shared_ptr<Session> s) {
  auto& ws = s->ws;
  auto& buffer = s->in_buffer;
  ws.async_read(buffer, Read{std::move(s)});
}

}  // namespace

rt::Task<Result<std::shared_ptr<Connection>>> Connection::open(std::string host, std::uint16_t port,
                                                               std::optional<std::string> password, Timeouts waits,
                                                               rt::CancellationToken stop) {
  Strand strand = asio::make_strand(rt::Runtime::get().executor());
  auto s = std::make_shared<Session>(strand, waits);
  // The handshake bounds itself.
  auto shaking = handshake(s, std::move(host), port, std::move(password), std::move(stop));
  auto r = co_await rt::run_on(strand, std::move(shaking));
  if (!r) co_return fail(r.error());

  // The handshake had the tcp layer's clock; from here the WebSocket's own close time-out applies.
  auto opts = client_timeouts(std::chrono::seconds(5));
  auto [ev_tx, ev_rx] = rt::channel<RawEvent>();
  {
    std::lock_guard lk(s->mutex);
    s->events.emplace(std::move(ev_rx));
    s->open = true;
  }
  asio::post(strand, [s, opts, ev_tx = std::move(ev_tx)]() mutable {
    s->ws.set_option(opts);
    s->events_out.emplace(std::move(ev_tx));
    read_next(s);
  });
  co_return std::make_shared<Connection>(s);
}

Connection::Connection(std::shared_ptr<Session> session) : session_(std::move(session)) {}

Connection::~Connection() { close(); }

void Connection::close() { shut(session_); }

bool Connection::is_open() const { return session_->open.load(); }

Result<rt::Receiver<RawEvent>> Connection::take_events() {
  std::lock_guard lk(session_->mutex);
  if (!session_->events) return fail("event stream already taken");
  auto rx = std::move(*session_->events);
  session_->events.reset();
  return rx;
}

namespace {

// Queues the request and wakes the strand when its write side is idle or the clock must be set
// earlier; the answer, the time-out or the session's end completes `answer`.
// `type_text` and `data_text` are the request's type and data as JSON text.
void send_request(const std::shared_ptr<Session>& s, Waiter waiter, const std::string& type_text,
                  const std::string& data_text) {
  bool write = false, arm = false;
  {
    std::lock_guard lk(s->mutex);
    if (!s->open) return waiter.answer.complete_next({}, fail("connection closed"));
    std::string id = std::to_string(++s->next_id);
    // The JSON library's own form of the message, keys in order.
    s->outbox.push_back(fmt::format(R"({{"d":{{"requestData":{},"requestId":"{}","requestType":{}}},"op":{}}})",
                                    data_text, id, type_text, static_cast<int>(OpCode::Request)));
    write = !std::exchange(s->writing, true);
    if (!s->wake_at || waiter.deadline < *s->wake_at) {
      s->wake_at = waiter.deadline;
      arm = true;
    }
    // A caller that gives up (it lost a race) takes its request off the list.
    waiter.answer.on_cancel([weak = std::weak_ptr<Session>(s), id] {
      auto s = weak.lock();
      if (!s) return;
      std::optional<Waiter> gone;
      {
        std::lock_guard lk(s->mutex);
        auto it = s->waiting.find(id);
        if (it == s->waiting.end()) return;
        gone.emplace(std::move(it->second));
        s->waiting.erase(it);
      }
      gone->answer.complete_next(asio::error::operation_aborted, fail("cancelled"));
    });
    s->waiting.emplace(std::move(id), std::move(waiter));
  }
  if (!write && !arm) return;
  asio::dispatch(s->strand, [s, write, arm] {
    if (arm) arm_clock(s);
    if (write) write_next(s);
  });
}

}  // namespace

rt::Task<Result<Json>> Connection::request(std::string request_type, Json request_data,
                                           std::optional<std::chrono::steady_clock::duration> limit) {
  const auto deadline = Clock::now() + limit.value_or(session_->timeouts.request);
  std::string type_text = Json(request_type).dump(), data_text = request_data.dump();
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code, Result<Json>)>(
      [](auto handler, std::shared_ptr<Session> s, std::string type, Clock::time_point deadline,
         const std::string& type_text, const std::string& data_text) {
        Waiter waiter{rt::Pending<boost::system::error_code, Result<Json>>(std::move(handler)), std::move(type), deadline};
        send_request(s, std::move(waiter), type_text, data_text);
      },
      asio::use_awaitable, session_, std::move(request_type), deadline, std::cref(type_text), std::cref(data_text));
}

}  // namespace kelvane::obs

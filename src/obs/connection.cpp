#include "obs/connection.h"

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <atomic>
#include <map>
#include <mutex>

#include "common/log.h"
#include "common/net.h"
#include "obs/protocol.h"
#include "obs/records.h"

namespace kelvane::obs {

using namespace net;
using Strand = asio::strand<asio::any_io_executor>;

std::string describe_event(const RawEvent& event) {
  return fmt::format("{} {}", log::escape(event.event_type), log::escape(event.event_data.dump()));
}

struct Session {
  Session(Strand s, Timeouts t) : timeouts(t), strand(s), ws(s) {}

  const Timeouts timeouts;

  // Used on the strand only.
  Strand strand;
  websocket::stream<beast::tcp_stream> ws;

  std::atomic<bool> open{false};
  std::mutex mutex;  // guards the members below
  std::map<std::string, rt::Sender<Result<Json>>> waiting;
  std::uint64_t next_id = 0;
  std::optional<rt::Sender<std::string>> outbox;
  std::optional<rt::Receiver<RawEvent>> events;
};

namespace {

// Ends the session for its users: waiting requests learn it, the writer closes the socket.
void shut(Session& s) {
  std::map<std::string, rt::Sender<Result<Json>>> waiting;
  std::optional<rt::Sender<std::string>> outbox;
  {
    std::lock_guard lk(s.mutex);
    s.open = false;
    waiting.swap(s.waiting);
    outbox.swap(s.outbox);
  }
  if (outbox) outbox->close();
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

// Runs on the strand. A hung peer is cut off by the time-out, which closes the socket.
rt::Task<Result<void>> handshake(std::shared_ptr<Session> s, std::string host, std::uint16_t port,
                                 std::optional<std::string> password) {
  auto drop = [s] { drop_socket(s->ws); };
  auto steps = handshake_steps(s, std::move(host), port, std::move(password));
  auto r = co_await bounded(std::move(steps), s->timeouts.handshake, drop);
  if (!r) co_return fail("timed out waiting for OBS to identify the connection");
  co_return std::move(*r);
}

void deliver_response(Session& s, const Json& d) {
  auto response = read_object<wire::ResponseData>(d);
  if (!response) return;
  std::optional<rt::Sender<Result<Json>>> waiter;
  {
    std::lock_guard lk(s.mutex);
    auto it = s.waiting.find(response->request_id);
    if (it == s.waiting.end()) return;  // answered after its caller gave up
    waiter.emplace(std::move(it->second));
    s.waiting.erase(it);
  }
  auto status = read_object<wire::RequestStatus>(response->request_status);
  if (!status) {
    (void)waiter->send(fail("invalid response from OBS: no request status"));
    return;
  }
  if (!status->result) {
    (void)waiter->send(fail(fmt::format("API error: {}", request_status_name(status->code.value.value_or(0)))));
    return;
  }
  Json& data = response->response_data;
  (void)waiter->send(data.is_object() ? std::move(data) : Json::object());
}

rt::Task<void> read_loop(std::shared_ptr<Session> s, rt::Sender<RawEvent> events) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await s->ws.async_read(buffer, kTuple);
    if (ec) break;
    auto tree = parse_json(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
    // A message we cannot read is skipped; the session itself is still sound.
    auto msg = tree ? read_object<wire::Message>(*tree) : fail(tree.error());
    if (!msg || !msg->d.is_object()) continue;
    if (is_op(*msg, OpCode::Event)) {
      auto d = rec::read<wire::EventData>(msg->d);
      if (!d) continue;
      RawEvent event;
      event.event_type = std::move(d->event_type);
      event.event_intent = d->event_intent.value.value_or(0);
      if (d->event_data.is_object()) event.event_data = std::move(d->event_data);
      (void)events.send(std::move(event));
    } else if (is_op(*msg, OpCode::RequestResponse)) {
      deliver_response(*s, msg->d);
    }
  }
  shut(*s);
}

rt::Task<void> write_loop(std::shared_ptr<Session> s, rt::Receiver<std::string> outbox) {
  for (;;) {
    auto next = co_await outbox.recv();
    if (!next) break;
    auto [ec, n] = co_await s->ws.async_write(asio::buffer(*next), kTuple);
    if (ec) break;
  }
  shut(*s);
  co_await s->ws.async_close(websocket::close_code::normal, kTuple);
  drop_socket(s->ws);
}

}  // namespace

rt::Task<Result<std::shared_ptr<Connection>>> Connection::open(std::string host, std::uint16_t port,
                                                               std::optional<std::string> password, Timeouts waits) {
  Strand strand = asio::make_strand(rt::Runtime::get().executor());
  auto s = std::make_shared<Session>(strand, waits);
  // The handshake bounds itself.
  auto shaking = handshake(s, std::move(host), port, std::move(password));
  auto r = co_await rt::run_on(strand, std::move(shaking));
  if (!r) co_return fail(r.error());

  // The handshake had the tcp layer's clock; from here the WebSocket's own close time-out applies.
  auto opts = client_timeouts(std::chrono::seconds(5));
  auto [out_tx, out_rx] = rt::channel<std::string>();
  auto [ev_tx, ev_rx] = rt::channel<RawEvent>();
  {
    std::lock_guard lk(s->mutex);
    s->outbox.emplace(std::move(out_tx));
    s->events.emplace(std::move(ev_rx));
    s->open = true;
  }
  asio::post(strand, [s, opts] { s->ws.set_option(opts); });
  rt::spawn_on(strand, read_loop(s, std::move(ev_tx)));
  rt::spawn_on(strand, write_loop(s, std::move(out_rx)));
  co_return std::make_shared<Connection>(s);
}

Connection::Connection(std::shared_ptr<Session> session) : session_(std::move(session)) {}

Connection::~Connection() { close(); }

void Connection::close() { shut(*session_); }

bool Connection::is_open() const { return session_->open.load(); }

Result<rt::Receiver<RawEvent>> Connection::take_events() {
  std::lock_guard lk(session_->mutex);
  if (!session_->events) return fail("event stream already taken");
  auto rx = std::move(*session_->events);
  session_->events.reset();
  return rx;
}

rt::Task<Result<Json>> Connection::request(std::string request_type, Json request_data,
                                           std::optional<std::chrono::steady_clock::duration> limit) {
  auto s = session_;
  auto [tx, rx] = rt::channel<Result<Json>>();
  std::string id;
  {
    std::lock_guard lk(s->mutex);
    if (!s->open || !s->outbox) co_return fail("connection closed");
    id = std::to_string(++s->next_id);
    Json msg = {{"op", OpCode::Request}, {"d", {{"requestType", request_type}, {"requestId", id}, {"requestData", request_data}}}};
    if (auto sent = s->outbox->send(msg.dump()); !sent) co_return fail("connection closed");
    s->waiting.emplace(id, std::move(tx));
  }
  const auto wait = limit.value_or(s->timeouts.request);
  auto answer = co_await rt::with_timeout(rx.recv(), wait);
  if (!answer) {
    std::lock_guard lk(s->mutex);
    s->waiting.erase(id);
    co_return fail(fmt::format("request {} timed out", request_type));
  }
  if (!*answer) co_return fail("connection closed");
  co_return std::move(**answer);
}

}  // namespace kelvane::obs

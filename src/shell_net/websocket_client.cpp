/*
 * Opens client WebSocket connections, plain or over TLS, and relays their traffic between the page
 * and the peer. connect parses the URL, runs the timed opening steps on a strand of the
 * connection's own and hands the stream to adopt, which registers a Session and spawns a writer
 * and a reader on that strand. The page's sends reach the writer through a channel, bounded by
 * OutgoingBound; the reader turns incoming messages into events through the Session, whose end
 * reports the close and removes the id. A process-wide registry of client sets lets the exit path
 * close every connection and wait for the readers to finish.
 */
#include "shell_net/websocket_client.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include <thread>
#include <vector>

#include "common/channel.h"
#include "common/emit.h"
#include "common/log.h"
#include "common/net.h"
#include "common/tls_client.h"
#include "shell_net/websocket_url.h"

namespace kelvane::shell_net {

using namespace net;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// One limit for each opening step and for the stream's own time-outs set in configure.
constexpr auto kStepTimeout = std::chrono::seconds(10);
constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;
// The page gets a binary message as one JSON number per byte (a few dozen bytes of memory each), and
// has no use for one: larger ones end the connection.
constexpr std::size_t kMaxBinaryMessage = 64 * 1024;
// Bytes asked for per read; a message longer than this takes several reads.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::string_view kBinaryTooBigText = "binary message too big";
constexpr std::string_view kStalledText = "peer stopped reading";

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Shared by all client sets, so ids are unique in the process; the first is 1.
std::atomic<std::uint64_t> next_connection_id{1};

std::string step_error(std::string_view step, const WebSocketUrl& url, const beast::error_code& ec) {
  // A timeout is reported as "timed out" instead of the error's own text, e.g. "connecting to
  // h:443 failed: timed out".
  std::string why = ec == beast::error::timeout ? std::string("timed out") : ec.message();
  return fmt::format("{} {}:{} failed: {}", step, url.host, url.port, why);
}

OJson close_event(const std::optional<websocket::close_reason>& reason = std::nullopt) {
  // Without a reason the event's data is null; with one it carries the code and the reason text.
  if (!reason) return OJson{{"type", "Close"}, {"data", nullptr}};
  return OJson{{"type", "Close"},
               {"data", OJson{{"code", reason->code}, {"reason", std::string(reason->reason.data(), reason->reason.size())}}}};
}

template <class Ws>
void configure(Ws& ws) {
  ws.set_option(client_timeouts(kStepTimeout));
  ws.read_message_max(kMaxMessage);
  // Each outgoing message goes out as a single frame.
  ws.auto_fragment(false);
}

}  // namespace

struct WebSocketClients::Session {
  Session(std::uint64_t i, rt::Sender<OutgoingMessage> o, AppHandle* a, std::weak_ptr<WebSocketClients> w,
          OutgoingLimits limits)
      : id(i), out(std::move(o)), bound(std::make_shared<OutgoingBound>(limits)), owner(std::move(w)), app(a) {}
  std::uint64_t id;
  rt::Sender<OutgoingMessage> out;
  std::shared_ptr<OutgoingBound> bound;  // the text frames in `out` and the one being written
  std::weak_ptr<WebSocketClients> owner;
  std::mutex mutex;
  AppHandle* app;  // null once forgotten

  void forget() {
    std::lock_guard lk(mutex);
    app = nullptr;
  }
  // Held while emitting, so that nothing reaches the page after forget() returned. The bridge's emit
  // only queues the text, so this never waits for the page.
  void deliver(OJson message) {
    std::lock_guard lk(mutex);
    if (!app) return;
    auto r = emit(*app, kWebSocketMessageEvent, OJson{{"id", id}, {"message", std::move(message)}});
    if (!r) log::err("[WebSocket] Failed to emit a message of connection {}: {}", id, r.error());
  }
  // The last the page hears of this connection; its id is forgotten.
  void end(OJson close) {
    // Delivering before forgetting lets the close itself reach the page; the owner set may already
    // be gone, hence the weak lock.
    deliver(std::move(close));
    forget();
    if (auto o = owner.lock()) o->forget(id);
  }
};

namespace {

using Session = WebSocketClients::Session;

template <class Ws>
rt::Task<void> write_loop(std::shared_ptr<Ws> ws, std::shared_ptr<Session> s, rt::Receiver<OutgoingMessage> rx) {
  // Handed to watched_write; when called it ends the session with a policy-error close.
  auto on_stall = [s] {
    s->end(close_event(websocket::close_reason(websocket::close_code::policy_error, kStalledText)));
  };
  while (auto m = co_await rx.recv()) {
    if (m->kind == OutgoingMessage::Kind::Text) {
      ws->text(true);
      auto ec = co_await watched_write(ws, asio::buffer(m->text), s->bound, on_stall);
      // The frame's bytes are released whether the write succeeded or not, balancing the admit in
      // send.
      s->bound->release(m->text.size());
      if (ec) {
        drop_socket(*ws);
        break;
      }
      continue;
    }
    // A close without a code goes out with the default reason, whose code is none.
    websocket::close_reason reason;
    if (m->code) {
      reason.code = *m->code;
      reason.reason = m->text;
    }
    // The reader sees the peer's answer (or the time-out) and ends the connection.
    auto [ec] = co_await ws->async_close(reason, kTuple);
    if (ec) drop_socket(*ws);
    break;
  }
  // Closing the receiver makes later sends fail, which send reports as a lost connection.
  rx.close();
}

OJson binary_event(const beast::flat_buffer& buffer) {
  OJson bytes = OJson::array();
  auto data = buffer.data();
  auto* p = static_cast<const unsigned char*>(data.data());
  // Each byte becomes one number: bytes 0x01 0xFF give [1, 255].
  for (std::size_t i = 0; i < data.size(); ++i) bytes.push_back(p[i]);
  return OJson{{"type", "Binary"}, {"data", std::move(bytes)}};
}

template <class Ws>
rt::Task<void> read_loop(std::shared_ptr<Ws> ws, std::shared_ptr<Session> s, std::shared_ptr<std::atomic<int>> live) {
  beast::flat_buffer buffer;
  bool refused = false;  // after a message too big: what follows is only read past until the close
  for (;;) {
    // A message can arrive over several reads; the buffer gathers them until is_message_done.
    auto [ec, n] = co_await ws->async_read_some(buffer, kReadChunk, kTuple);
    if (ec) {
      // A peer's close that carries a code is passed on; a bare close or any other error gives a
      // close event with null data.
      if (ec == websocket::error::closed && ws->reason().code != websocket::close_code::none)
        s->end(close_event(ws->reason()));
      else
        s->end(close_event());
      break;
    }
    if (refused) {
      buffer.consume(buffer.size());
      continue;
    }
    // Checked after every partial read, so a binary message is refused as soon as more than
    // kMaxBinaryMessage bytes have gathered, before it is complete.
    if (ws->got_binary() && buffer.size() > kMaxBinaryMessage) {
      websocket::close_reason reason(websocket::close_code::too_big, kBinaryTooBigText);
      s->end(close_event(reason));
      (void)s->out.send(OutgoingMessage{OutgoingMessage::Kind::Close, std::string(kBinaryTooBigText), reason.code});
      refused = true;
      buffer.consume(buffer.size());
      continue;
    }
    if (!ws->is_message_done()) continue;
    if (ws->got_text()) {
      s->deliver(OJson{{"type", "Text"}, {"data", beast::buffers_to_string(buffer.data())}});
    } else {
      s->deliver(binary_event(buffer));
    }
    buffer.consume(buffer.size());
  }
  // Closing out stops the writer if it still runs; live is decremented last, after the socket is
  // dropped.
  s->out.close();
  drop_socket(*ws);
  live->fetch_sub(1);
}

}  // namespace

namespace {

// Every client set of the process, for the close at exit.
struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<WebSocketClients>> sets;
};
Registry& registry() {
  static auto* r = new Registry();  // never destroyed: the exit handler may run after static destructors
  return *r;
}

rt::Task<beast::error_code> open_tcp(beast::tcp_stream& stream, const WebSocketUrl& url) {
  auto [rec, endpoints] = co_await resolve(url.host, url.port);
  if (rec) co_return rec;
  auto [cec, ep] = co_await stream.async_connect(endpoints, kTuple);
  co_return cec;
}

rt::Task<beast::error_code> tls_handshake(beast::ssl_stream<beast::tcp_stream>& stream) {
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, kTuple);
  co_return ec;
}

// One opening step, held to its time-out: one cut off ends with beast's timeout, as the stream's own
// would have.
template <class Ws>
rt::Task<beast::error_code> in_time(Ws& ws, rt::Task<beast::error_code> step) {
  auto drop = [&ws] { drop_socket(ws); };
  auto r = co_await bounded(std::move(step), kStepTimeout, drop);
  // An empty result from bounded means the step was cut off, reported as beast's timeout.
  co_return r ? *r : beast::error_code(beast::error::timeout);
}

// On the connection's strand, where a time-out drops the socket beside no step.
rt::Task<Result<void>> open_plain(std::shared_ptr<PlainWs> ws, WebSocketUrl url) {
  auto ec = co_await in_time(*ws, open_tcp(beast::get_lowest_layer(*ws), url));
  if (ec) co_return fail(step_error("connecting to", url, ec));
  // The stream's time-outs and size limit are set only once TCP is up, so the WebSocket handshake
  // runs under them.
  configure(*ws);
  auto [hec] = co_await ws->async_handshake(url.host_header, url.target, kTuple);
  if (hec) co_return fail(step_error("WebSocket handshake with", url, hec));
  co_return Result<void>{};
}

rt::Task<Result<void>> open_tls(std::shared_ptr<TlsWs> ws, WebSocketUrl url) {
  auto ec = co_await in_time(*ws, open_tcp(beast::get_lowest_layer(*ws), url));
  if (ec) co_return fail(step_error("connecting to", url, ec));
  auto& stream = ws->next_layer();
  // The TLS stream is prepared for the host before its handshake; a failure there ends the
  // opening.
  if (auto prepared = tls::prepare_stream(stream, url.host); !prepared) co_return fail(prepared.error());
  auto tec = co_await in_time(*ws, tls_handshake(stream));
  if (tec) co_return fail(step_error("TLS handshake with", url, tec));
  configure(*ws);
  auto [hec] = co_await ws->async_handshake(url.host_header, url.target, kTuple);
  if (hec) co_return fail(step_error("WebSocket handshake with", url, hec));
  co_return Result<void>{};
}

}  // namespace

std::shared_ptr<WebSocketClients> WebSocketClients::create(OutgoingLimits limits) {
  std::shared_ptr<WebSocketClients> set(new WebSocketClients(limits));
  auto& r = registry();
  std::lock_guard lk(r.mutex);
  // Expired entries are pruned here, so the registry grows only with sets that still live.
  std::erase_if(r.sets, [](const auto& w) { return w.expired(); });
  r.sets.push_back(set);
  return set;
}

WebSocketClients::WebSocketClients(OutgoingLimits limits)
    : limits_(limits), live_(std::make_shared<std::atomic<int>>(0)) {}

WebSocketClients::~WebSocketClients() { close_all(); }

rt::Task<Result<std::uint64_t>> WebSocketClients::connect(AppHandle& app, std::string url_text) {
  auto url = parse_websocket_url(url_text);
  if (!url) co_return fail(url.error());
  // One strand per connection: its reader and writer never run at the same time.
  auto strand = asio::make_strand(rt::Runtime::get().io());
  if (!url->tls) {
    auto ws = std::make_shared<PlainWs>(strand);
    auto opening = open_plain(ws, *url);
    // The opening runs on the strand that the reader and writer will later share.
    auto opened = co_await rt::run_on(strand, std::move(opening));
    if (!opened) co_return fail(opened.error());
    co_return adopt(app, std::move(ws));
  }
  auto ws = std::make_shared<TlsWs>(strand, tls::system_client_context());
  auto opening = open_tls(ws, *url);
  auto opened = co_await rt::run_on(strand, std::move(opening));
  if (!opened) co_return fail(opened.error());
  co_return adopt(app, std::move(ws));
}

template <class Ws>
std::uint64_t WebSocketClients::adopt(AppHandle& app, std::shared_ptr<Ws> ws) {
  auto [tx, rx] = rt::channel<OutgoingMessage>();
  auto id = next_connection_id.fetch_add(1);
  // weak_from_this lets a session outlive its set without keeping the set alive.
  auto session = std::make_shared<Session>(id, std::move(tx), &app, weak_from_this(), limits_);
  {
    std::lock_guard lk(mutex_);
    // The session is in the map before its loops start, so a send can reach it at once.
    sessions_.emplace(id, session);
  }
  // Counted before the reader starts, since the reader decrements live when it finishes.
  live_->fetch_add(1);
  auto ex = ws->get_executor();
  rt::spawn_on(ex, write_loop(ws, session, std::move(rx)));
  // The writer got a copy of session; the reader takes this one.
  rt::spawn_on(ex, read_loop(ws, std::move(session), live_));
  return id;
}

Result<void> WebSocketClients::send(std::uint64_t id, OutgoingMessage message) {
  bool closing = message.kind == OutgoingMessage::Kind::Close;
  std::shared_ptr<Session> session;
  {
    std::lock_guard lk(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return fail(std::string(kConnectionNotFoundText));
    session = it->second;
    // A close removes the id at once, so a later close or send for it fails as not found.
    if (closing) sessions_.erase(it);
  }
  // Forgetting before queuing means the page gets no close event for a connection it closed
  // itself.
  if (closing) session->forget();
  // Close frames are small and always taken.
  auto bytes = closing ? 0 : message.text.size();
  // Text bytes count against OutgoingBound: a 100-byte text adds 100 until the writer releases it.
  // Any answer but Taken is refused as a full queue.
  if (!closing && session->bound->admit(bytes) != OutgoingBound::Admission::Taken)
    return fail(std::string(kSendQueueFullText));
  // A connection that ended just now has closed its queue; a close of it has nothing left to do.
  if (auto r = session->out.send(std::move(message)); !r) {
    session->bound->release(bytes);
    if (!closing) return fail(std::string(kConnectionNotFoundText));
  }
  return {};
}

void WebSocketClients::forget(std::uint64_t id) {
  std::lock_guard lk(mutex_);
  sessions_.erase(id);
}

void WebSocketClients::close_all() {
  // Sessions are swapped out under the lock and handled after it, so forget and send run without
  // holding mutex_.
  std::map<std::uint64_t, std::shared_ptr<Session>> taken;
  {
    std::lock_guard lk(mutex_);
    taken.swap(sessions_);
  }
  for (auto& [id, s] : taken) {
    s->forget();
    (void)s->out.send(OutgoingMessage{OutgoingMessage::Kind::Close, "", websocket::close_code::going_away});
  }
}

void close_all_websocket_connections(std::chrono::milliseconds limit) {
  std::vector<std::shared_ptr<WebSocketClients>> sets;
  {
    auto& r = registry();
    std::lock_guard lk(r.mutex);
    for (auto& w : r.sets)
      if (auto s = w.lock()) sets.push_back(std::move(s));
  }
  for (auto& s : sets) s->close_all();
  // One deadline covers all sets together, checked every 5 ms.
  auto end = std::chrono::steady_clock::now() + limit;
  for (auto& s : sets)
    while (s->running() > 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace kelvane::shell_net

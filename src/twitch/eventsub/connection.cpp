#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>

#include "common/channel.h"
#include "common/log.h"
#include "common/net.h"
#include "common/tls_client.h"
#include "shell_net/websocket_url.h"
#include "twitch/eventsub/dispatch.h"
#include "twitch/eventsub/manager.h"

namespace kelvane::twitch {
namespace {

using namespace net;
using namespace asio::experimental::awaitable_operators;
using Duration = std::chrono::steady_clock::duration;

// One WebSocket over TLS, with the silence limit that cuts off a half-open peer.
struct Wire {
  Wire(asio::any_io_executor ex, std::shared_ptr<asio::ssl::context> tls)
      : tls(std::move(tls)), ws(ex, *this->tls), silence(ex) {}
  std::shared_ptr<asio::ssl::context> tls;
  websocket::stream<tls::TlsStream> ws;
  asio::steady_timer silence;
  bool silent = false;
  std::uint64_t armed = 0;  // a wait that expired after a later arm is stale

  void drop() { drop_socket(ws); }

  // The next frame must arrive within `limit`, or the socket is dropped.
  void arm(Duration limit) {
    silent = false;
    silence.expires_after(limit);
    silence.async_wait([this, gen = ++armed](boost::system::error_code ec) {
      if (ec || gen != armed) return;
      silent = true;
      drop();
    });
  }
  void disarm() {
    ++armed;  // a wait that already fired is queued beyond the reach of cancel
    silence.cancel();
  }
};

rt::Task<Result<void>> open_steps(Wire& w, const shell_net::WebSocketUrl& url, Duration limit) {
  auto [rec, endpoints] = co_await resolve(url.host, url.port);
  if (rec) co_return fail(fmt::format("failed to resolve {}: {}", log::escape(url.host), rec.message()));
  auto [cec, ep] = co_await beast::get_lowest_layer(w.ws).async_connect(endpoints, kTuple);
  if (cec) co_return fail(fmt::format("failed to reach {}:{}: {}", log::escape(url.host), url.port, cec.message()));
  if (auto p = tls::prepare_stream(w.ws.next_layer(), url.host); !p) co_return fail(p.error());
  auto [tec] = co_await w.ws.next_layer().async_handshake(asio::ssl::stream_base::client, kTuple);
  if (tec) co_return fail(fmt::format("TLS handshake failed: {}", tec.message()));
  w.ws.read_message_max(kMaxMessageBytes);
  w.ws.set_option(client_timeouts(limit));
  auto [hec] = co_await w.ws.async_handshake(url.host_header, url.target, kTuple);
  if (hec) co_return fail(fmt::format("WebSocket handshake failed: {}", hec.message()));
  co_return Result<void>{};
}

rt::Task<Result<std::unique_ptr<Wire>>> open_wire(const TwitchEventSubManager& manager, const std::string& address,
                                                  rt::CancellationToken token) {
  auto url = shell_net::parse_websocket_url(address);
  if (!url) co_return fail(url.error());
  if (!url->tls) co_return fail("the EventSub address must be a wss address");
  const auto& tls = manager.tls();
  if (!tls) co_return fail(tls.error());
  auto w = std::make_unique<Wire>(co_await asio::this_coro::executor, *tls);
  auto limit = manager.options().timing.connect;
  // The steps in flight end when the limit passes or the token is cancelled first.
  auto drop = [&w] { w->drop(); };
  auto steps = open_steps(*w, *url, limit);
  auto r = co_await bounded(std::move(steps), limit, drop, token);
  if (!r) co_return fail(r.error() == Cut::TimedOut ? "timed out" : "cancelled");
  if (!*r) co_return fail(r->error());
  co_return std::move(w);
}

enum class Ended { Cancelled, Closed, Failed, Silent, Unauthorized, Revoked, NoSubscriptions };

// A moved session's new wire, with its first message (the welcome).
struct Welcomed {
  std::unique_ptr<Wire> wire;
  std::string first;
};

// The wires of one session. While it moves, the reader goes on with `wire` and the mover opens the
// announced address beside it. All of it is used on the session's strand only.
struct Line {
  Line(std::unique_ptr<Wire> w, asio::any_io_executor ex, rt::Sender<std::string> to_mover)
      : wire(std::move(w)), moves(std::move(to_mover)), moved(ex), taken(ex) {
    moved.expires_at(asio::steady_timer::time_point::max());
  }
  std::unique_ptr<Wire> wire;
  bool cancelled = false;
  std::optional<rt::Sender<std::string>> moves;  // addresses for the mover; reset when reading ends
  bool moving = false;
  Wire* incoming = nullptr;      // the mover's wire until its welcome is in
  std::optional<Welcomed> next;  // set by the mover; the reader takes it over once the old wire ends
  asio::steady_timer moved;      // cancelled whenever a move ends, however it ended
  asio::steady_timer taken;      // cancelled when the reader takes `next` over

  void drop_all() {
    wire->drop();
    if (incoming) incoming->drop();
    if (next) next->wire->drop();
  }
};

struct Frame {
  boost::system::error_code ec;
  std::string text;
  bool is_text = false;
};

rt::Task<Frame> read_frame(Wire& w, Duration limit) {
  beast::flat_buffer buffer;
  w.arm(limit);
  auto [ec, n] = co_await w.ws.async_read(buffer, kTuple);
  w.disarm();
  co_return Frame{ec, ec ? std::string() : beast::buffers_to_string(buffer.data()), w.ws.got_text()};
}

Duration silence_limit(const TwitchEventSubManager& manager, const SessionTurn& turn) {
  const auto& t = manager.options().timing;
  return turn.keepalive ? Duration(*turn.keepalive) + t.keepalive_grace : t.welcome;
}

rt::Task<Result<Welcomed>> open_moved(const TwitchEventSubManager& manager, Line& line, const std::string& address,
                                      rt::CancellationToken token) {
  auto next = co_await open_wire(manager, address, token);
  if (!next) co_return fail(next.error());
  line.incoming = next->get();
  auto first = co_await read_frame(**next, manager.options().timing.welcome);
  line.incoming = nullptr;
  if (first.ec && (*next)->silent) {
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(manager.options().timing.welcome);
    co_return fail(fmt::format("no welcome came within {} ms", waited.count()));
  }
  if (first.ec) co_return fail(first.ec.message());
  if (!first.is_text) co_return fail("no welcome");
  co_return Welcomed{std::move(*next), std::move(first.text)};
}

// The service closes the old wire after the new welcome. Until then, or until the bound, the reader
// stays on it: what the service sent there before the welcome is still in it.
rt::Task<void> hand_over(const TwitchEventSubManager& manager, Line& line, rt::CancellationToken token) {
  const auto bound = manager.options().timing.old_connection;
  line.taken.expires_at(asio::steady_timer::time_point::max());
  auto r = co_await (line.taken.async_wait(kTuple) || rt::sleep(bound) || token.cancelled());
  if (r.index() != 1 || !line.next) co_return;
  log::out("[TwitchEventSub] The old connection was still open {} ms after the new welcome; dropping it",
           std::chrono::duration_cast<std::chrono::milliseconds>(bound).count());
  line.wire->drop();  // the reader's wait on it ends, and it takes the new one
}

// Moves the session to each address the service announces. Until the new wire's welcome is in, and
// after it until the service closes it, the old one is still read, so nothing the service sends
// there is lost.
rt::Task<void> mover(std::shared_ptr<TwitchEventSubManager> manager, Line& line, rt::Receiver<std::string> moves,
                     rt::CancellationToken token) {
  while (auto address = co_await moves.recv()) {
    log::out("[TwitchEventSub] Moving the session to: {}", log::escape(*address));
    auto next = co_await open_moved(*manager, line, *address, token);
    line.moving = false;
    if (next) line.next = std::move(*next);
    line.moved.cancel();
    if (line.next)
      co_await hand_over(*manager, line, token);
    else if (!token.is_cancelled())
      log::out("[TwitchEventSub] Could not move the session: {}", next.error());
  }
}

void ask_move(Line& line, std::string address) {
  if (line.moving || line.next) {
    log::out("[TwitchEventSub] The session is already moving; staying on that move");
    return;
  }
  line.moving = true;
  (void)line.moves->send(std::move(address));
}

rt::Task<Ended> listen(std::shared_ptr<TwitchEventSubManager> manager, Line& line, RecentMessageIds& seen,
                       rt::CancellationToken stop) {
  SessionTurn turn;
  turn.stop = std::move(stop);
  for (;;) {
    std::string text;
    auto frame = co_await read_frame(*line.wire, silence_limit(*manager, turn));
    // An old wire that ended while its successor is opened: the move decides what comes next.
    if (frame.ec && line.moving && !line.cancelled) co_await line.moved.async_wait(kTuple);
    if (line.cancelled) {
      log::out("[TwitchEventSub] WebSocket connection cancelled");
      co_return Ended::Cancelled;
    }
    if (frame.ec && line.next) {
      // The old wire has ended, all it held read: the moved session goes on from its welcome.
      line.wire = std::move(line.next->wire);
      text = std::move(line.next->first);
      line.next.reset();
      line.taken.cancel();
      turn.resumed = true;
    } else {
      if (line.wire->silent) {
        log::out("[TwitchEventSub] Nothing received within the keepalive time; ending the session");
        co_return Ended::Silent;
      }
      if (frame.ec == websocket::error::closed) {
        log::out("[TwitchEventSub] WebSocket connection closed");
        co_return Ended::Closed;
      }
      if (frame.ec == http::error::end_of_stream || frame.ec == asio::error::eof ||
          frame.ec == asio::ssl::error::stream_truncated) {
        log::out("[TwitchEventSub] WebSocket stream ended");
        co_return Ended::Failed;
      }
      if (frame.ec) {
        log::out("[TwitchEventSub] WebSocket error: {}", frame.ec.message());
        co_return Ended::Failed;
      }
      if (!frame.is_text) continue;
      text = std::move(frame.text);
    }
    if (auto r = co_await handle_message(manager, std::move(text), turn, seen); !r)
      log::out("[TwitchEventSub] Error handling message: {}", r.error());
    if (line.cancelled) continue;  // the next read ends at once
    if (turn.unauthorized) co_return Ended::Unauthorized;
    if (turn.revoked) co_return Ended::Revoked;
    if (turn.welcomed && turn.confirmed == 0) {
      log::out("[TwitchEventSub] No subscription was confirmed; ending the session");
      co_return Ended::NoSubscriptions;
    }
    if (turn.reconnect_url) ask_move(line, *std::exchange(turn.reconnect_url, std::nullopt));
  }
}

// Reads the session to its end, then ends the mover with it.
rt::Task<Ended> read_session(std::shared_ptr<TwitchEventSubManager> manager, Line& line, RecentMessageIds& seen,
                             rt::CancellationToken moving) {
  auto ended = co_await listen(std::move(manager), line, seen, moving);  // cancelled with the session's token
  line.moves.reset();
  moving.cancel();
  if (line.incoming) line.incoming->drop();
  co_return ended;
}

rt::Task<void> stop_watch(Line& line, rt::CancellationToken token) {
  co_await token.cancelled();
  line.cancelled = true;
  line.drop_all();
}

}  // namespace

namespace {

// The end of a session, whatever ended it.
void end_session(TwitchEventSubManager& manager) {
  manager.set_connected(false);
  manager.set_session_id(std::nullopt);
  manager.forget_subscriptions();
  if (auto* app = manager.app()) {
    if (auto r = emit(*app, "twitch_eventsub_disconnected", Json::object()); r)
      log::out("[TwitchEventSub] Emitted disconnection event");
    else
      log::out("[TwitchEventSub] Failed to emit disconnected event: {}", r.error());
  }
}

rt::Task<Result<Ended>> connect_and_listen(std::shared_ptr<TwitchEventSubManager> manager, RecentMessageIds& seen,
                                           rt::CancellationToken token) {
  const auto& address = manager->options().endpoints.websocket_url;
  log::out("[TwitchEventSub] Connecting to EventSub WebSocket: {} (Twitch CLI: {})", log::escape(address), false);
  auto wire = co_await open_wire(*manager, address, token);
  if (!wire) co_return fail(wire.error());
  manager->set_connected(true);
  auto [to_mover, moves] = rt::channel<std::string>();
  Line line(std::move(*wire), co_await asio::this_coro::executor, std::move(to_mover));
  auto moving = token.child();
  auto reading = read_session(manager, line, seen, moving);
  auto moving_on = mover(manager, line, std::move(moves), moving);
  auto watching = stop_watch(line, token);
  auto r = co_await ((std::move(reading) && std::move(moving_on)) || std::move(watching));
  Ended ended = r.index() == 0 ? std::get<0>(r) : Ended::Cancelled;
  line.drop_all();
  end_session(*manager);
  co_return ended;
}

// The page is asked for a new sign-in; no session opens again until a new start.
Result<void> refused(Emitter* app, Ended why) {
  if (why == Ended::Revoked)
    log::out("[TwitchEventSub] The authorization was revoked; not reconnecting until a new start");
  else
    log::out("[TwitchEventSub] Twitch refused the access token; not reconnecting until a new start");
  if (app)
    if (auto r = emit(*app, "twitch_eventsub_auth_failed", Json::object()); !r)
      log::out("[TwitchEventSub] Failed to emit auth failed event: {}", r.error());
  if (why == Ended::Revoked) return fail("The user revoked the authorization");
  return fail("Twitch refused the access token (401)");
}

}  // namespace

rt::Task<Result<void>> run_connection(std::shared_ptr<TwitchEventSubManager> manager, rt::CancellationToken token) {
  const auto& timing = manager->options().timing;
  RecentMessageIds seen;
  // Failures in a row. There is no last one: while started, a lost session is opened again however
  // long the service or the network is gone, the wait between tries capped at 64 units.
  std::uint64_t attempts = 0;
  for (;;) {
    if (token.is_cancelled()) {
      log::out("[TwitchEventSub] Connection cancelled by user");
      co_return Result<void>{};
    }
    auto r = co_await connect_and_listen(manager, seen, token);
    if (r && (*r == Ended::Unauthorized || *r == Ended::Revoked)) {
      manager->set_connected(false);
      co_return refused(manager->app(), *r);
    }
    if (r && *r != Ended::NoSubscriptions) {
      log::out("[TwitchEventSub] Connection successful");
      attempts = 0;
      if (co_await wait_or_cancel(timing.pause_after_session, token)) {
        log::out("[TwitchEventSub] Connection cancelled during retry loop");
        co_return Result<void>{};
      }
      if (!manager->is_connected()) {
        log::out("[TwitchEventSub] Connection lost, attempting to reconnect...");
        ++attempts;
      }
    } else {
      std::string error = r ? std::string("the session confirmed no subscription") : r.error();
      ++attempts;
      log::out("[TwitchEventSub] Connection attempt {} failed: {}", attempts, error);
    }
    std::uint64_t units = std::uint64_t{1} << std::min<std::uint64_t>(attempts, 6);
    log::out("[TwitchEventSub] Waiting {} seconds before retry...", units);
    if (co_await wait_or_cancel(timing.backoff_unit * units, token)) {
      log::out("[TwitchEventSub] Connection cancelled during backoff");
      co_return Result<void>{};
    }
  }
}

}  // namespace kelvane::twitch

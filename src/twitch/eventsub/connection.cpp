#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>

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
using tcp = asio::ip::tcp;
using Duration = std::chrono::steady_clock::duration;

constexpr std::uint32_t kMaxAttempts = 5;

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
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(url.host, std::to_string(url.port), kTuple);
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

// Ends the steps in flight when the limit passes or the token is cancelled first.
rt::Task<std::string> open_watch(Wire& w, Duration limit, rt::CancellationToken token) {
  auto r = co_await (rt::sleep(limit) || token.cancelled());
  w.drop();
  co_return r.index() == 0 ? "timed out" : "cancelled";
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
  auto r = co_await (open_steps(*w, *url, limit) || open_watch(*w, limit, token));
  if (r.index() == 1) co_return fail(std::get<1>(r));
  if (!std::get<0>(r)) co_return fail(std::get<0>(r).error());
  co_return std::move(w);
}

enum class Ended { Cancelled, Closed, Failed, Silent, Unauthorized, NoSubscriptions };

struct Line {
  std::unique_ptr<Wire> wire;
  bool cancelled = false;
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

// Opens the announced address and waits for its welcome; only then is the old wire let go.
rt::Task<void> move_session(std::shared_ptr<TwitchEventSubManager> manager, Line& line, std::string address,
                            SessionTurn& turn, RecentMessageIds& seen, rt::CancellationToken token) {
  log::out("[TwitchEventSub] Moving the session to: {}", log::escape(address));
  auto next = co_await open_wire(*manager, address, token);
  if (!next) {
    log::out("[TwitchEventSub] Could not move the session: {}", next.error());
    co_return;
  }
  auto first = co_await read_frame(**next, manager->options().timing.welcome);
  if (first.ec || !first.is_text) {
    log::out("[TwitchEventSub] Could not move the session: {}",
             first.ec ? first.ec.message() : std::string("no welcome"));
    co_return;
  }
  line.wire->drop();
  line.wire = std::move(*next);
  turn.resumed = true;
  if (auto r = co_await handle_message(manager, std::move(first.text), turn, seen); !r)
    log::out("[TwitchEventSub] Error handling message: {}", r.error());
}

rt::Task<Ended> listen(std::shared_ptr<TwitchEventSubManager> manager, Line& line, RecentMessageIds& seen,
                       rt::CancellationToken token) {
  SessionTurn turn;
  for (;;) {
    auto frame = co_await read_frame(*line.wire, silence_limit(*manager, turn));
    if (line.cancelled) {
      log::out("[TwitchEventSub] WebSocket connection cancelled");
      co_return Ended::Cancelled;
    }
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
    if (auto r = co_await handle_message(manager, std::move(frame.text), turn, seen); !r)
      log::out("[TwitchEventSub] Error handling message: {}", r.error());
    if (line.cancelled) continue;  // the next read ends at once
    if (turn.unauthorized) co_return Ended::Unauthorized;
    if (turn.welcomed && turn.confirmed == 0) {
      log::out("[TwitchEventSub] No subscription was confirmed; ending the session");
      co_return Ended::NoSubscriptions;
    }
    if (turn.reconnect_url) {
      co_await move_session(manager, line, *std::exchange(turn.reconnect_url, std::nullopt), turn, seen, token);
      if (line.cancelled) line.wire->drop();
    }
  }
}

rt::Task<void> stop_watch(Line& line, rt::CancellationToken token) {
  co_await token.cancelled();
  line.cancelled = true;
  line.wire->drop();
}

}  // namespace

namespace {

// The end of a session, whatever ended it.
void end_session(TwitchEventSubManager& manager) {
  manager.set_connected(false);
  manager.set_session_id(std::nullopt);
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
  Line line{std::move(*wire)};
  auto r = co_await (listen(manager, line, seen, token) || stop_watch(line, token));
  Ended ended = r.index() == 0 ? std::get<0>(r) : Ended::Cancelled;
  line.wire->drop();
  end_session(*manager);
  co_return ended;
}

Result<void> refused(Emitter* app) {
  log::out("[TwitchEventSub] Twitch refused the access token; not reconnecting until a new start");
  if (app)
    if (auto r = emit(*app, "twitch_eventsub_auth_failed", Json::object()); !r)
      log::out("[TwitchEventSub] Failed to emit auth failed event: {}", r.error());
  return fail("Twitch refused the access token (401)");
}

// Waits for `d` or the token; true when cancelled.
rt::Task<bool> wait_or_cancel(Duration d, const rt::CancellationToken& token) {
  auto r = co_await (rt::sleep(d) || token.cancelled());
  co_return r.index() == 1;
}

}  // namespace

rt::Task<Result<void>> run_connection(std::shared_ptr<TwitchEventSubManager> manager, rt::CancellationToken token) {
  const auto& timing = manager->options().timing;
  RecentMessageIds seen;
  std::uint32_t attempts = 0;
  for (;;) {
    if (token.is_cancelled()) {
      log::out("[TwitchEventSub] Connection cancelled by user");
      co_return Result<void>{};
    }
    auto r = co_await connect_and_listen(manager, seen, token);
    if (r && *r == Ended::Unauthorized) {
      manager->set_connected(false);
      co_return refused(manager->app());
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
      if (attempts >= kMaxAttempts) {
        log::out("[TwitchEventSub] Max retries reached, giving up");
        manager->set_connected(false);
        co_return fail(std::move(error));
      }
    }
    std::uint64_t units = std::uint64_t{1} << std::min<std::uint32_t>(attempts, 6);
    log::out("[TwitchEventSub] Waiting {} seconds before retry...", units);
    if (co_await wait_or_cancel(timing.backoff_unit * units, token)) {
      log::out("[TwitchEventSub] Connection cancelled during backoff");
      co_return Result<void>{};
    }
  }
}

}  // namespace kelvane::twitch

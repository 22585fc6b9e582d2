#pragma once
// Support for our Beast/Asio network code: the namespace aliases, the one completion token (errors
// come back as values), the one way to bound a network step, name look-ups, a client's WebSocket
// time-outs, socket dropping, the bound on what waits to go out to a peer and the accept loop of our
// loopback servers.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/stream_base.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/cancel.h"
#include "common/channel.h"
#include "common/log.h"
#include "common/runtime.h"

namespace boost::beast::http {}

namespace kelvane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Why a bounded step did not finish.
enum class Cut { TimedOut, Cancelled };

namespace detail {
template <class OnCut>
rt::Task<Cut> cut_after(std::chrono::steady_clock::duration limit, rt::CancellationToken stop, OnCut on_cut) {
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await (rt::sleep(limit) || stop.cancelled());
  // The step ended just before: it won the race, and what it holds is left alone.
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() == asio::cancellation_type::none) on_cut();
  co_return r.index() == 0 ? Cut::TimedOut : Cut::Cancelled;
}
}  // namespace detail

// Runs `step` for at most `limit`, or until `stop` is cancelled. Whichever comes first, `on_cut` ends
// what the step waits on (it drops the socket, say), the step is cancelled and the answer is why it
// was cut. A name look-up inside the step must be `resolve` below, which a cut ends as well. Run it
// on the strand of what `on_cut` touches.
template <class T, class OnCut>
rt::Task<std::expected<T, Cut>> bounded(rt::Task<T> step, std::chrono::steady_clock::duration limit, OnCut on_cut,
                                        rt::CancellationToken stop) {
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await (std::move(step) || detail::cut_after(limit, std::move(stop), std::move(on_cut)));
  if (r.index() == 1) co_return std::unexpected(std::get<1>(r));
  co_return std::move(std::get<0>(r));
}

template <class T, class OnCut>
rt::Task<std::expected<T, Cut>> bounded(rt::Task<T> step, std::chrono::steady_clock::duration limit, OnCut on_cut) {
  rt::CancellationToken never;
  co_return co_await bounded(std::move(step), limit, std::move(on_cut), never);
}

using Resolved = std::tuple<boost::system::error_code, asio::ip::tcp::resolver::results_type>;

// The endpoints of `host` (an IP address is taken as it is). The system's look-up cannot be stopped
// once it runs, so it runs apart: a cancelled wait for it (a bound that passed) ends at once, and the
// look-up finishes on its own.
rt::Task<Resolved> resolve(std::string host, std::uint16_t port);

// A client's WebSocket time-outs: `handshake` bounds the opening and the closing handshake; an idle
// peer is never cut off and we send no pings of our own.
inline websocket::stream_base::timeout client_timeouts(std::chrono::steady_clock::duration handshake) {
  websocket::stream_base::timeout opts{};
  opts.handshake_timeout = handshake;
  opts.idle_timeout = websocket::stream_base::none();
  opts.keep_alive_pings = false;
  return opts;
}

// Closes the socket under any stream at once; its pending operations end with an error.
template <class Stream>
void drop_socket(Stream& stream) {
  boost::system::error_code ignored;
  beast::get_lowest_layer(stream).socket().close(ignored);
}

// How much may wait to go out to one peer, and how long that queue may stay full before the peer is
// dropped.
struct OutgoingLimits {
  std::size_t max_bytes = 16 * 1024 * 1024;
  std::chrono::steady_clock::duration stall_timeout = std::chrono::seconds(10);
};

// The bytes queued toward one peer and not yet written. Thread-safe.
class OutgoingBound {
 public:
  enum class Admission { Taken, Refused, FirstRefused };

  explicit OutgoingBound(OutgoingLimits limits) : limits_(limits) {}

  // Counts `bytes` in, unless they would pass the cap while something still waits: the queue is then
  // full, and its first refusal starts the stall clock. A message alone is always taken.
  Admission admit(std::size_t bytes) {
    std::lock_guard lk(mutex_);
    if (queued_ == 0 || queued_ + bytes <= limits_.max_bytes) {
      queued_ += bytes;
      return Admission::Taken;
    }
    if (full_since_) return Admission::Refused;
    full_since_ = std::chrono::steady_clock::now();
    return Admission::FirstRefused;
  }
  // `bytes` went out (or will never go): there is room again and the clock stops.
  void release(std::size_t bytes) {
    std::lock_guard lk(mutex_);
    queued_ -= std::min(bytes, queued_);
    full_since_.reset();
  }
  // Full, with nothing written, for the whole time-out.
  bool stalled() const {
    std::lock_guard lk(mutex_);
    return full_since_ && std::chrono::steady_clock::now() - *full_since_ >= limits_.stall_timeout;
  }
  // The earliest moment it can count as stalled.
  std::chrono::steady_clock::time_point stall_deadline() const {
    std::lock_guard lk(mutex_);
    return full_since_.value_or(std::chrono::steady_clock::now()) + limits_.stall_timeout;
  }

 private:
  mutable std::mutex mutex_;
  OutgoingLimits limits_;
  std::size_t queued_ = 0;
  std::optional<std::chrono::steady_clock::time_point> full_since_;
};

namespace detail {
struct StallWatch {
  explicit StallWatch(asio::any_io_executor ex) : timer(std::move(ex)) {}
  asio::steady_timer timer;
  std::atomic<bool> done{false};  // the write ended: a wake-up already queued looks no further
};

template <class Stream, class OnStall>
void watch_stall(std::shared_ptr<StallWatch> watch, std::shared_ptr<Stream> stream,
                 std::shared_ptr<const OutgoingBound> bound, OnStall on_stall) {
  watch->timer.expires_at(bound->stall_deadline());
  watch->timer.async_wait([watch, stream, bound, on_stall = std::move(on_stall)](boost::system::error_code ec) mutable {
    if (ec || watch->done) return;
    if (!bound->stalled()) return watch_stall(watch, stream, bound, std::move(on_stall));
    on_stall();
    drop_socket(*stream);
  });
}
}  // namespace detail

// One write to a peer whose queue is `bound`. Should the queue stay full past its time-out while the
// write waits (the peer reads nothing), `on_stall` runs and the socket is dropped, which ends the
// write and every other operation on it. Answers the write's error. Run it on the stream's executor
// (its strand).
template <class Stream, class Buffers, class OnStall>
rt::Task<boost::system::error_code> watched_write(std::shared_ptr<Stream> stream, Buffers data,
                                                  std::shared_ptr<const OutgoingBound> bound, OnStall on_stall) {
  auto watch = std::make_shared<detail::StallWatch>(stream->get_executor());
  detail::watch_stall(watch, stream, std::move(bound), std::move(on_stall));
  auto [ec, n] = co_await stream->async_write(data, kTuple);
  watch->done = true;
  watch->timer.cancel();
  co_return ec;
}

// The pause after the n-th accept failure in a row (n from 1): a lasting fault, such as no file
// descriptor left, must not turn the accept loop into a busy loop.
inline std::chrono::milliseconds accept_pause(int failures) {
  constexpr std::chrono::milliseconds kFirst{10}, kLongest{1000};
  auto pause = kFirst * (1 << std::clamp(failures - 1, 0, 7));
  return std::min(pause, kLongest);
}

// Accepts connections until `stopped` is set or the acceptor (a tcp::acceptor) is closed, each on a
// strand of its own, and hands every socket to `on_socket`. Failed accepts are retried after a
// growing pause.
template <class Acceptor, class OnSocket>
rt::Task<void> accept_loop(Acceptor& acceptor, const std::atomic<bool>& stopped, std::string_view tag,
                           OnSocket on_socket) {
  auto& io = rt::Runtime::get().io();
  int failures = 0;
  while (!stopped) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), kTuple);
    if (!ec) {
      failures = 0;
      on_socket(std::move(socket));
      continue;
    }
    if (stopped || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
    auto pause = accept_pause(++failures);
    log::err("[{}] Accept failed: {}; retrying in {} ms", tag, ec.message(), pause.count());
    co_await rt::sleep(pause);
  }
}

}  // namespace kelvane::net

#pragma once
// Support for our Beast/Asio network code: the namespace aliases, the one completion token (errors
// come back as values), a client's WebSocket time-outs, socket dropping and the accept loop of our
// loopback servers.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/stream_base.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string_view>

#include "common/log.h"
#include "common/runtime.h"

namespace boost::beast::http {}

namespace kelvane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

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

#pragma once
// The page's WebSocket client: connections to ws:// and wss:// servers, each run by its own reader
// and writer task on one strand. Received frames reach the page as events; frames from the page go
// out in the order they were queued.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/net.h"
#include "common/result.h"
#include "common/runtime.h"
#include "shell/app_handle.h"

namespace kelvane::shell_net {

inline constexpr std::string_view kWebSocketMessageEvent = "plugin:websocket:message";
inline constexpr std::string_view kConnectionNotFoundText = "WebSocket connection not found";
inline constexpr std::string_view kSendQueueFullText = "WebSocket send queue is full";

// A frame the page sends.
struct OutgoingMessage {
  enum class Kind { Text, Close };
  Kind kind = Kind::Text;
  std::string text;                   // Text: the data; Close: the reason
  std::optional<std::uint16_t> code;  // Close only; none sends a close frame without a payload
};

class WebSocketClients : public std::enable_shared_from_this<WebSocketClients> {
 public:
  // Each connection's queue of frames to send holds up to `limits`; a peer that leaves it full past
  // the time-out is dropped, and the page hears a close (1008 "peer stopped reading").
  static std::shared_ptr<WebSocketClients> create(net::OutgoingLimits limits = {});
  ~WebSocketClients();
  WebSocketClients(const WebSocketClients&) = delete;

  // Opens a connection (time-out 10 s per step) and answers its id, unique in this process. Every
  // message it receives is emitted to `app` until the connection ends or the page closes it. A binary
  // message over 64 KiB ends it with close 1009 "binary message too big", to the peer and the page.
  rt::Task<Result<std::uint64_t>> connect(AppHandle& app, std::string url);

  // Queues a frame without waiting; a text frame is refused while the queue is full. A close forgets
  // the id at once: no further event carries it.
  Result<void> send(std::uint64_t id, OutgoingMessage message);

  // Closes every connection ("going away") and forgets them all.
  void close_all();

  // Connections whose tasks still run, forgotten ones included.
  int running() const { return live_->load(); }

  // Drops an id whose connection ended.
  void forget(std::uint64_t id);

  struct Session;

 private:
  explicit WebSocketClients(net::OutgoingLimits limits);
  template <class Ws>
  std::uint64_t adopt(AppHandle& app, std::shared_ptr<Ws> ws);

  net::OutgoingLimits limits_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Session>> sessions_;
  std::shared_ptr<std::atomic<int>> live_;
};

// Closes the connections of every client set and waits up to `limit` for them to end. Runs once
// when the process exits; call it from a thread outside the runtime.
void close_all_websocket_connections(std::chrono::milliseconds limit = std::chrono::seconds(1));

}  // namespace kelvane::shell_net

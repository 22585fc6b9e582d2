#pragma once
// Our obs-websocket 5 client: one identified WebSocket session to OBS Studio. The reader and the writer
// run on the session's strand; requests are matched to their responses by requestId and each
// waits at most the request time-out; events arrive on a channel that ends with the session.
// Dropping the last handle closes the session.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/cancel.h"
#include "common/channel.h"
#include "common/json.h"
#include "common/result.h"
#include "common/runtime.h"

namespace kelvane::obs {

// One decoded Event message.
struct RawEvent {
  std::string event_type;
  std::int64_t event_intent = 0;
  Json event_data = Json::object();
};

// How an event is shown in a log line: its type and data, outside text escaped.
std::string describe_event(const RawEvent& event);

inline constexpr std::size_t kMaxFrameBytes = 4 * 1024 * 1024;

// Why `Connection::open` failed when its stop token was cancelled before OBS identified the session.
inline constexpr std::string_view kOpenCancelledText = "connection attempt cancelled";

// Why `Connection::open` failed when OBS refused the identification (close code 4009): a wrong password,
// or none given to a server that asks for one.
inline constexpr std::string_view kAuthenticationFailedText =
    "authentication failed: OBS closed the connection (code 4009)";

struct Timeouts {
  std::chrono::steady_clock::duration handshake = std::chrono::seconds(10);
  std::chrono::steady_clock::duration request = std::chrono::seconds(10);
  // OBS renders and writes the image before it answers.
  std::chrono::steady_clock::duration screenshot = std::chrono::seconds(30);
};

struct Session;

class Connection {
 public:
  // Opens ws://host:port, runs Hello / Identify (with the authentication string when the server asks
  // for one and a password is given) / Identified. Fails with a text when it is not identified
  // within the handshake time-out of `waits`, whose request time-out the session's requests keep, or
  // at once when `stop` is cancelled.
  static rt::Task<Result<std::shared_ptr<Connection>>> open(std::string host, std::uint16_t port,
                                                            std::optional<std::string> password, Timeouts waits = {},
                                                            rt::CancellationToken stop = {});

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The response data of a request (an empty object when OBS sends none). A refused request fails
  // with "API error: <RequestStatus name>"; one unanswered within `limit` (the request time-out when
  // none is given) fails with "request <type> timed out".
  rt::Task<Result<Json>> request(std::string request_type, Json request_data = Json::object(),
                                 std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

  // The event stream; it can be taken once and ends when the session ends.
  Result<rt::Receiver<RawEvent>> take_events();

  // False once the session has ended, from either side.
  bool is_open() const;

  void close();

  explicit Connection(std::shared_ptr<Session> session);

 private:
  std::shared_ptr<Session> session_;
};

}  // namespace kelvane::obs

#pragma once
// The loopback door, for tests and development: the embedded page over HTTP on 127.0.0.1 at a free
// port and the bridge as a WebSocket at /bridge?token=<token>. A wrong or missing token, or an Origin
// other than the server's own http://127.0.0.1:<port>, is answered 403. What waits to go out to one
// page is bounded: while its queue is full further messages to it are dropped, and a page that leaves
// it full past the time-out loses its socket.
#include <cstdint>
#include <memory>
#include <string>

#include "common/net.h"
#include "common/result.h"
#include "shell/assets.h"
#include "shell/bridge.h"

namespace kelvane {

class LoopbackServer {
 public:
  // Starts serving on the runtime; `token` empty draws a random one.
  static Result<std::shared_ptr<LoopbackServer>> start(Bridge& bridge, const AssetTable& assets, std::string token = "",
                                                       net::OutgoingLimits limits = {});
  ~LoopbackServer();

  std::uint16_t port() const;
  const std::string& token() const;
  std::string origin() const;   // http://127.0.0.1:<port>
  std::string address() const;  // http://127.0.0.1:<port>/?token=<token>
  void stop();
  // Bridge sockets whose sessions still run.
  std::size_t open_sessions() const;

  struct Impl;

 private:
  explicit LoopbackServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// 32 random bytes as hex.
std::string random_token();

}  // namespace kelvane

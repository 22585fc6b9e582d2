#pragma once
// A WebSocket server on 127.0.0.1:0 with its own thread. It echoes every frame, and obeys these texts:
// "drop" ends the TCP connection without a close frame, "close" sends close 4000 "server says bye",
// "binary" answers the bytes 0, 1, 255, "binary <n>" n bytes counting up from 0 (mod 256), "stall"
// makes it read nothing more from that client. With `decline` it answers every upgrade with HTTP 404.
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::testing {

class EchoServer {
 public:
  explicit EchoServer(bool decline = false);
  ~EchoServer();

  std::uint16_t port() const;
  std::string url() const;
  std::vector<std::string> received() const;
  // The close frames the clients sent, in arrival order.
  std::vector<boost::beast::websocket::close_reason> closes() const;
  int ended() const;  // sessions that ended

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane::testing

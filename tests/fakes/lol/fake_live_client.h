#pragma once
// A fake League live-client data API: HTTPS on 127.0.0.1 at a port the system picks, with a
// self-signed certificate made when the fake starts. Every request gets the reply set last.
#include <boost/asio.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace kelvane::testing {

class FakeLiveClient {
 public:
  struct Reply {
    unsigned status = 200;
    std::string body = "{}";
    std::map<std::string, std::string> headers;
    bool silent = false;  // reads the request, never answers
  };

  FakeLiveClient();
  ~FakeLiveClient();
  FakeLiveClient(const FakeLiveClient&) = delete;

  std::uint16_t port() const { return port_; }
  void reply_with(Reply reply);
  // Requests read so far, and the target of the last one.
  std::size_t requests() const { return requests_; }
  std::string last_target() const;

 private:
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);

  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  Reply reply_;
  std::string last_target_;
  std::atomic<std::size_t> requests_{0};
  std::thread thread_;
};

}  // namespace kelvane::testing

#pragma once
// The core of our fake HTTPS peers: TLS on 127.0.0.1 at a port the system picks, each request
// answered with what the fake's handler makes of it. Connections persist as HTTP/1.1 says: open for
// the next request unless the request or the reply says "Connection: close".
#include <boost/asio.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace kelvane::testing {

class HttpsFake {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string server_name;  // the name the client gave in its TLS hello, if any
  };
  struct Reply {
    unsigned status = 200;
    std::string body = "{}";
    std::string content_type;  // none when empty
    std::map<std::string, std::string> headers;
    bool silent = false;  // reads the request, never answers
    bool until_close = false;  // no length: the body ends with the connection, without a TLS close
    bool close = false;        // "Connection: close", and the connection ends after the answer
    std::size_t cut_after = 0;  // when set, only this many bytes of the answer go out before the socket closes
    bool drop = false;  // the request is taken (the handler ran), then the socket closes without an answer
    // When set, these bytes are the whole answer, sent as they are (interim answers, framing of our
    // own); the connection stays open for the next request unless `close`.
    std::string raw;
  };
  using Handler = std::function<Reply(Request)>;

  // `install_certificate` puts the server's key and certificate into its TLS context.
  HttpsFake(const std::function<void(boost::asio::ssl::context&)>& install_certificate, Handler handler);
  ~HttpsFake();
  HttpsFake(const HttpsFake&) = delete;

  std::uint16_t port() const { return port_; }
  // Connections accepted so far.
  std::size_t connections() const { return connections_; }
  // Connections not yet ended by either side.
  std::size_t open_connections() const { return open_; }
  // Closes, as a server's idle time-out would, every connection that has sent its answer and waits
  // for its next request; returns once they are closed.
  void close_idle();
  // The same with a "408 Request Timeout" first (RFC 9110 15.5.9): returns once each idle connection
  // has it and has seen our end of the stream. What the client still sends there is read and dropped.
  void time_out_idle();

 private:
  using Stream = boost::beast::ssl_stream<boost::asio::ip::tcp::socket>;
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);
  boost::asio::awaitable<void> time_out_all();

  Handler handler_;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> open_{0};
  std::set<std::shared_ptr<Stream>> timed_out_;  // fake's thread only: sent their 408, read to the end
  std::set<std::shared_ptr<Stream>> idle_;  // touched on the fake's thread only
  std::thread thread_;
};

}  // namespace kelvane::testing

#pragma once
// A fake of Twitch's identity and Helix hosts: HTTPS on 127.0.0.1 at a port the system picks, with a
// certificate from a test CA. Each path answers with the reply set for it (404 for unknown paths),
// and every request is kept for the test to inspect.
#include <boost/asio.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/twitch/test_ca.h"

namespace kelvane::testing {

class FakeTwitchServer {
 public:
  struct Reply {
    unsigned status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    bool silent = false;  // reads the request, never answers
  };
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string server_name;  // the name the client gave in its TLS hello, if any
  };

  // The certificate names 127.0.0.1 and localhost unless `names` says otherwise.
  explicit FakeTwitchServer(std::vector<std::string> names = {"IP:127.0.0.1", "DNS:localhost"});
  ~FakeTwitchServer();
  FakeTwitchServer(const FakeTwitchServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& ca_pem() const { return ca_.pem(); }

  // The reply for requests whose path (the target without its query) is `path`.
  void reply(const std::string& path, Reply reply);
  std::vector<Request> requests() const;

  // Twitch's answers in their usual shape.
  static std::string token_json(std::string_view access_token = "at-1", std::string_view refresh_token = "rt-1");
  static std::string users_json();

 private:
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);

  TestCa ca_;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace kelvane::testing

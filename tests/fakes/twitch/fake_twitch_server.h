#pragma once
// A fake of Twitch's identity and Helix hosts, with a certificate from a test CA. Each path answers
// with the reply set for it (404 for unknown paths), and every request is kept for the test to inspect.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/https_fake.h"
#include "fakes/twitch/test_ca.h"

namespace kelvane::testing {

class FakeTwitchServer {
 public:
  using Request = HttpsFake::Request;
  struct Reply {
    unsigned status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    std::map<std::string, std::string> headers;
    bool silent = false;  // reads the request, never answers
    bool until_close = false;  // see HttpsFake::Reply
  };

  // The certificate names 127.0.0.1 and localhost unless `names` says otherwise.
  explicit FakeTwitchServer(std::vector<std::string> names = {"IP:127.0.0.1", "DNS:localhost"});

  std::uint16_t port() const { return server_.port(); }
  const std::string& ca_pem() const { return ca_.pem(); }

  // The reply for requests whose path (the target without its query) is `path`.
  void reply(const std::string& path, Reply reply);
  std::vector<Request> requests() const;

  // Twitch's answers in their usual shape.
  static std::string token_json(std::string_view access_token = "at-1", std::string_view refresh_token = "rt-1");
  static std::string users_json();

 private:
  HttpsFake::Reply answer(Request request);

  TestCa ca_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<Request> requests_;
  HttpsFake server_;  // last: it stops before what its handler uses goes
};

}  // namespace kelvane::testing

#pragma once
// A fake League live-client data API: HTTPS on 127.0.0.1 at a port the system picks, with a
// self-signed certificate made when the fake starts. Every request gets the reply set last; a
// connection stays open for the next request as HTTP/1.1 has it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "fakes/https_fake.h"

namespace kelvane::testing {

class FakeLiveClient {
 public:
  struct Reply {
    unsigned status = 200;
    std::string body = "{}";
    std::map<std::string, std::string> headers;
    bool silent = false;  // reads the request, never answers
    bool close = false;   // answers "Connection: close" and ends the connection
    std::size_t cut_after = 0;  // dies after this many bytes of the answer (0: never)
  };

  FakeLiveClient();

  std::uint16_t port() const { return server_.port(); }
  void reply_with(Reply reply);
  // Each request's reply made by `script` from the request's number (from 1), until reply_with.
  void reply_by(std::function<Reply(std::size_t n)> script);
  // Requests read so far, and the target of the last one.
  std::size_t requests() const { return requests_; }
  std::string last_target() const;
  // Connections accepted so far; close_idle ends those waiting for their next request.
  std::size_t connections() const { return server_.connections(); }
  void close_idle() { server_.close_idle(); }
  std::size_t open_connections() const { return server_.open_connections(); }

 private:
  HttpsFake::Reply answer(HttpsFake::Request request);

  mutable std::mutex mutex_;
  Reply reply_;
  std::function<Reply(std::size_t n)> script_;
  std::string last_target_;
  std::atomic<std::size_t> requests_{0};
  HttpsFake server_;  // last: it stops before what its handler uses goes
};

}  // namespace kelvane::testing

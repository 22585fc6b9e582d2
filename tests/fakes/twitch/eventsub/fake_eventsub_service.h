#pragma once
// A fake of Twitch's EventSub WebSocket and of Helix's subscription endpoint on one loopback port,
// with a certificate from a test CA. Every WebSocket session is welcomed at once (unless told not
// to); the test then sends frames into a session by its number (1 for the first). Helix requests are
// kept and answered by a function the test may replace: by default a creation is confirmed with the
// id "sub-<n>" and a deletion with 204. An answer can be held back until the test releases it. While
// the host is told to be down, every WebSocket upgrade is reset unanswered.
#include <boost/asio.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/twitch/test_ca.h"

namespace kelvane::testing {

class FakeEventSubService {
 public:
  struct HelixRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names as the client wrote them
    std::string body;
  };
  struct HelixReply {
    unsigned status = 202;
    std::string body;
    bool drop = false;    // closes the connection without an answer
    bool held = false;    // answered once the test calls release_held()
    bool silent = false;  // never answered; the connection stays until the client lets it go
    std::map<std::string, std::string> headers;
  };
  using HelixHandler = std::function<HelixReply(const HelixRequest&, std::size_t number)>;

  FakeEventSubService();
  ~FakeEventSubService();
  FakeEventSubService(const FakeEventSubService&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& ca_pem() const { return ca_.pem(); }
  std::string url(std::string_view query = {}) const;

  // The keepalive the welcome announces; nullopt sends no welcome at all.
  void welcome_with(std::optional<unsigned> keepalive_seconds);
  static std::string welcome_json(const std::string& session_id, unsigned keepalive_seconds);

  std::size_t sessions() const;
  // False once the client or the fake has ended the session.
  bool is_open(std::size_t session) const;
  void send(std::size_t session, std::string text);
  // Frames into several sessions in one turn of the fake, each queued in the order given.
  void send_together(std::vector<std::pair<std::size_t, std::string>> frames);
  void close(std::size_t session);
  // Resets the session's connection: no close frame, as when the network goes.
  void drop(std::size_t session);
  // While down, each upgrade's connection is reset before any answer; counted by refused_upgrades.
  void set_down(bool down);
  std::size_t refused_upgrades() const;
  void ping(std::size_t session, std::string payload);
  std::vector<std::string> pongs(std::size_t session) const;

  void on_helix(HelixHandler handler);
  std::vector<HelixRequest> helix_requests() const;
  // The default answer to a creation: 202 with one subscription whose id is "sub-<n>".
  static HelixReply confirmed(std::size_t number);
  // Answers the held requests, and every later one at once.
  void release_held();

  struct Session;

 private:
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);
  std::shared_ptr<Session> session(std::size_t n) const;

  TestCa ca_;
  boost::asio::io_context io_;
  boost::asio::steady_timer gate_{io_};  // the held answers wait on it; used on the fake's thread
  bool released_ = false;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::optional<unsigned> keepalive_ = 10;
  bool down_ = false;
  std::size_t refused_upgrades_ = 0;
  std::vector<std::shared_ptr<Session>> sessions_;
  HelixHandler helix_;
  std::vector<HelixRequest> helix_requests_;
  std::thread thread_;
};

}  // namespace kelvane::testing

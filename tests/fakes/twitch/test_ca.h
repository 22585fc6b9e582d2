#pragma once
// A certificate authority made when a test starts, and server certificates it signs: lets a client
// verify a fake peer the way it verifies a real one, with only this CA added to its trust.
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>
#include <vector>

namespace kelvane::testing {

class TestCa {
 public:
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;

  // The CA certificate, PEM-encoded, for a client's trust.
  const std::string& pem() const { return pem_; }

  // Puts a fresh key and a one-hour certificate signed by this CA into a server context. `names` are
  // its subject alternative names: IP addresses as "IP:127.0.0.1", host names as "DNS:localhost".
  void issue(boost::asio::ssl::context& server, const std::vector<std::string>& names) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string pem_;
};

}  // namespace kelvane::testing

/*
 * Makes TLS client contexts that verify peers and prepares streams for one host.
 * `make_client_context` turns setup exceptions into a failed Result, and `system_client_context`
 * keeps one such context for the whole process. `prepare_stream` must run on each stream before
 * its handshake to set SNI and host-name checking. The header checks refuse control characters
 * other than tab.
 */
#include "common/tls_client.h"

#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <fmt/format.h>

#include <stdexcept>

namespace kelvane::tls {

namespace ssl = boost::asio::ssl;

Result<std::shared_ptr<ssl::context>> make_client_context(std::string_view extra_ca_pem) {
  try {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    ctx->set_default_verify_paths();
    ctx->set_verify_mode(ssl::verify_peer);
    // Adding the CA can throw; the catch below turns that into a failed Result.
    if (!extra_ca_pem.empty()) ctx->add_certificate_authority(boost::asio::buffer(extra_ca_pem.data(), extra_ca_pem.size()));
    return ctx;
  } catch (const std::exception& e) {
    return fail(fmt::format("TLS setup failed: {}", e.what()));
  }
}

ssl::context& system_client_context() {
  // Never destroyed: connections may still be closing while static destructors run.
  static ssl::context* ctx = [] {
    auto made = make_client_context();
    if (!made) throw std::runtime_error(made.error());
    // A throw here leaves the static uninitialized, so the next call tries again.
    return new ssl::context(std::move(**made));
  }();
  return *ctx;
}

bool is_ip_literal(std::string_view host) {
  boost::system::error_code ec;
  // The error_code overload reports a non-address instead of throwing.
  boost::asio::ip::make_address(std::string(host), ec);
  return !ec;
}

Result<void> prepare_stream(TlsStream& stream, const std::string& host) {
  if (host.empty()) return fail("TLS setup failed: no host name");
  // `SSL_set_tlsext_host_name` returns 0 on failure.
  if (!is_ip_literal(host) && !SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()))
    return fail(fmt::format("TLS setup for {} failed", host));
  stream.set_verify_mode(ssl::verify_peer);
  stream.set_verify_callback(ssl::host_name_verification(host));
  return {};
}

bool is_safe_header_value(std::string_view value) {
  // Tab passes and DEL is refused; bytes at or above 0x80 pass.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

Result<void> check_header_value(std::string_view name, std::string_view value) {
  if (!is_safe_header_value(value)) return fail(fmt::format("Invalid value for header {}", name));
  return {};
}

}  // namespace kelvane::tls

#pragma once
// Verified TLS to outside hosts: a client context that checks every peer against the system's
// certificate store (plus a caller's own CA, which only tests give), a stream prepared for one host
// (SNI and host-name verification), and the check that a header value is safe to send.
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kelvane::tls {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// verify_peer against the system's certificate paths; `extra_ca_pem`, when not empty, is trusted too.
Result<std::shared_ptr<boost::asio::ssl::context>> make_client_context(std::string_view extra_ca_pem = {});

// The one system-store context of the process, made on first use.
boost::asio::ssl::context& system_client_context();

bool is_ip_literal(std::string_view host);

// Before the handshake: names `host` in the ClientHello (SNI; never for an IP literal) and makes the
// handshake fail unless the peer's certificate is valid for `host`.
Result<void> prepare_stream(TlsStream& stream, const std::string& host);

// Beast sends header values as they are: CR or LF would start a header of the caller's choosing,
// NUL would end the value early. Every control character but HTAB is refused.
bool is_safe_header_value(std::string_view value);

// "Invalid value for header <name>" when the value is not safe.
Result<void> check_header_value(std::string_view name, std::string_view value);

}  // namespace kelvane::tls

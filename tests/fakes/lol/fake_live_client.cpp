#include "fakes/lol/fake_live_client.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <memory>
#include <stdexcept>

#include "common/runtime.h"

namespace kelvane::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};

// A fresh P-256 key and a one-hour certificate for 127.0.0.1 signed with it.
void install_self_signed(asio::ssl::context& tls) {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, CertFree> cert(X509_new());
  if (!key || !cert) throw std::runtime_error("cannot make test key");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  if (!X509_sign(cert.get(), key.get(), EVP_sha256()) ||
      SSL_CTX_use_certificate(tls.native_handle(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(tls.native_handle(), key.get()) != 1)
    throw std::runtime_error("cannot install test certificate");
}

}  // namespace

FakeLiveClient::FakeLiveClient()
    : tls_(asio::ssl::context::tls_server), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
  install_self_signed(tls_);
  port_ = acceptor_.local_endpoint().port();
  rt::spawn_on(io_.get_executor(), accept_loop());
  thread_ = std::thread([this] { io_.run(); });
}

FakeLiveClient::~FakeLiveClient() {
  io_.stop();
  thread_.join();
}

void FakeLiveClient::reply_with(Reply reply) {
  std::lock_guard lk(mutex_);
  reply_ = std::move(reply);
}

std::string FakeLiveClient::last_target() const {
  std::lock_guard lk(mutex_);
  return last_target_;
}

asio::awaitable<void> FakeLiveClient::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
    if (ec) co_return;
    rt::spawn_on(io_.get_executor(), serve(std::move(socket)));
  }
}

asio::awaitable<void> FakeLiveClient::serve(asio::ip::tcp::socket socket) {
  beast::ssl_stream<asio::ip::tcp::socket> stream(std::move(socket), tls_);
  if (auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple); ec) co_return;
  beast::flat_buffer buffer;
  http::request<http::empty_body> request;
  if (auto [ec, n] = co_await http::async_read(stream, buffer, request, kTuple); ec) co_return;
  Reply reply;
  {
    std::lock_guard lk(mutex_);
    last_target_ = std::string(request.target());
    reply = reply_;
  }
  ++requests_;
  if (reply.silent) {
    // Held open until the fake goes; the client's own deadline ends the exchange.
    asio::steady_timer hold(io_, std::chrono::hours(1));
    co_await hold.async_wait(kTuple);
    co_return;
  }
  http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
  for (const auto& [k, v] : reply.headers) response.set(k, v);
  response.body() = reply.body;
  response.keep_alive(false);
  response.prepare_payload();
  co_await http::async_write(stream, response, kTuple);
}

}  // namespace kelvane::testing

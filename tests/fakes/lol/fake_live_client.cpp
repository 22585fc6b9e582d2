#include "fakes/lol/fake_live_client.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <stdexcept>

namespace kelvane::testing {
namespace {

namespace asio = boost::asio;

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
    : server_(install_self_signed, [this](HttpsFake::Request request) { return answer(std::move(request)); }) {}

void FakeLiveClient::reply_with(Reply reply) {
  std::lock_guard lk(mutex_);
  reply_ = std::move(reply);
  script_ = nullptr;
}

void FakeLiveClient::reply_by(std::function<Reply(std::size_t n)> script) {
  std::lock_guard lk(mutex_);
  script_ = std::move(script);
}

std::string FakeLiveClient::last_target() const {
  std::lock_guard lk(mutex_);
  return last_target_;
}

HttpsFake::Reply FakeLiveClient::answer(HttpsFake::Request request) {
  Reply reply;
  {
    std::lock_guard lk(mutex_);
    last_target_ = std::move(request.target);
    const auto n = ++requests_;
    reply = script_ ? script_(n) : reply_;
  }
  return {.status = reply.status, .body = std::move(reply.body), .headers = std::move(reply.headers),
          .silent = reply.silent, .close = reply.close, .cut_after = reply.cut_after};
}

}  // namespace kelvane::testing

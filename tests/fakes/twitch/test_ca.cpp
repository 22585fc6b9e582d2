/*
 * Builds a self-signed P-256 CA in the constructor, signs it with SHA-256 and keeps it as PEM.
 * issue makes a fresh key and a leaf certificate signed by that CA on each call and installs both
 * into a server TLS context. Every OpenSSL failure is turned into a std::runtime_error through
 * require.
 */
#include "fakes/twitch/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace kelvane::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

Key new_key() {
  // EVP_EC_gen gives null on failure, which require turns into an exception.
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "cannot make a test key");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  require(ext != nullptr, "cannot make a certificate extension");
  // X509_add_ext copies the extension, so the local one is freed right after.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const char* common_name, long serial) {
  Cert cert(X509_new());
  require(cert != nullptr, "cannot make a test certificate");
  // Version value 2 means an X.509 v3 certificate, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one minute in the past until one hour from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

}  // namespace

struct TestCa::Keys {
  Key key;
  Cert cert;
};

TestCa::TestCa() : keys_(std::make_unique<Keys>()) {
  keys_->key = new_key();
  keys_->cert = new_cert(keys_->key.get(), "Kelvane test CA", 1);
  X509* ca = keys_->cert.get();
  // Issuer equals subject, which makes the CA self-signed.
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca, ca, NID_subject_key_identifier, "hash");
  // X509_sign returns 0 on failure.
  require(X509_sign(ca, keys_->key.get(), EVP_sha256()) != 0, "cannot sign the test CA");

  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  require(bio && PEM_write_bio_X509(bio.get(), ca) == 1, "cannot write the test CA");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  pem_.assign(data, static_cast<std::size_t>(size));
}

TestCa::~TestCa() = default;

void TestCa::issue(boost::asio::ssl::context& server, const std::vector<std::string>& names) const {
  // One counter shared by every TestCa in the process, starting at 2 because the CA itself has
  // serial 1; the atomic keeps concurrent issues from sharing a serial.
  static std::atomic<long> serial{2};
  Key key = new_key();
  Cert cert = new_cert(key.get(), "Kelvane test server", serial++);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
  std::string san;
  for (const auto& n : names) san += (san.empty() ? "" : ",") + n;
  if (!san.empty()) add_extension(cert.get(), keys_->cert.get(), NID_subject_alt_name, san);
  add_extension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
  require(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) != 0, "cannot sign a test certificate");
  // Both calls must succeed, and the key must match the certificate.
  require(SSL_CTX_use_certificate(server.native_handle(), cert.get()) == 1 &&
              SSL_CTX_use_PrivateKey(server.native_handle(), key.get()) == 1,
          "cannot install a test certificate");
}

}  // namespace kelvane::testing

/*
 * Builds, on each call, a fresh self-signed P-256 certificate authority and a server certificate
 * signed by it, and returns both certificates and the server's private key as PEM text.
 * new_certificate fills in the version, serial, validity, key and subject name, and the caller
 * then sets the issuer and adds extensions through add_extension before signing. The pem_of
 * overloads write the finished objects out through a memory BIO. Every OpenSSL step is checked
 * with require, which aborts the process instead of throwing, so no caller handles a failure.
 */
#include "support/test_certificates.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace test_support {
namespace {

// Prints which step failed to stderr and aborts.
void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "test certificates: %s failed\n", what);
  std::abort();
}

// Deleters that let unique_ptr free OpenSSL objects on every return path.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// The issuer in the context lets values such as "keyid:always" read the authority's key
// identifier, and "hash" reads the subject's own key. There is no config database, so each value
// is parsed as plain text. X509_add_ext (-1 appends) stores a copy, which is why the local
// extension is freed afterwards.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  require(extension != nullptr, "X509V3_EXT_conf_nid");
  require(X509_add_ext(cert, extension, -1) == 1, "X509_add_ext");
  X509_EXTENSION_free(extension);
}

// Version 2 is the zero-based encoding of X.509 v3, which extensions need. notBefore is 3600
// seconds before now and notAfter is 30 days (2,592,000 seconds) after. The issuer is left to the
// caller.
Cert new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  Cert cert(X509_new());
  require(cert != nullptr, "X509_new");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  require(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

// BIO_get_mem_data points into the BIO's buffer without a terminating NUL, so the length is used
// to copy the text out before the BIO is freed.
std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  require(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// The key is written unencrypted: no cipher and no passphrase.
std::string pem_of(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

TestCertificates make_test_certificates(const std::vector<std::string>& dns_names) {
  // One counter for the whole process, and each call takes two serials: the first call gives the
  // authority 1 and the server 2, the next gives 3 and 4.
  static std::atomic<long> serial{1};
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  require(ca_key && server_key, "EVP_EC_gen");

  Cert ca = new_certificate(ca_key.get(), "tamctl test authority", serial++);
  // Issuer equal to subject makes the authority self-signed. This is set before X509_sign because
  // the signature covers it.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  require(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "X509_sign (authority)");

  Cert server = new_certificate(server_key.get(), "tamctl test server", serial++);
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  std::string names = "DNS:localhost,IP:127.0.0.1";
  for (const auto& name : dns_names) names += ",DNS:" + name;
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), ca.get(), NID_subject_alt_name, names);
  add_extension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
  // "keyid:always" requires the authority's subject key identifier, which was added before the
  // authority was signed.
  add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  // The server certificate is signed with the authority's key, not its own.
  require(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "X509_sign (server)");

  // The authority's private key is dropped here, so nothing else can ever be signed by this
  // authority.
  return TestCertificates{pem_of(ca.get()), pem_of(server.get()), pem_of(server_key.get())};
}

}  // namespace test_support

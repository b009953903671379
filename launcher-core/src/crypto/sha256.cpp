/*
 * Computes SHA-256 through OpenSSL's EVP calls, either in one call over a whole buffer or
 * incrementally through a Sha256 that owns an EVP context. Both paths share one algorithm handle
 * fetched on first use. Each library failure ends the process through hashing_failed instead of
 * returning an error.
 */
#include "crypto/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "text/lower_hex.hpp"

namespace launcher_core::crypto {

namespace {

[[noreturn]] void hashing_failed() {
  std::fputs("SHA-256 failed in the cryptography library\n", stderr);
  std::abort();
}

// Fetched once: looking the algorithm up again for every hash costs more
// than hashing a small document.
const EVP_MD* sha256_algorithm() {
  // A function-local static, so the fetch runs once even when first callers race; a null result
  // stays null, and every later call aborts.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) hashing_failed();
  return md;
}

}  // namespace

void Sha256::FreeContext::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex2(ctx_.get(), sha256_algorithm(), nullptr) != 1) hashing_failed();
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) hashing_failed();
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1 || length != digest.size()) hashing_failed();
  // Re-initialising here is what lets the same object start a new stream after finish.
  if (EVP_DigestInit_ex2(ctx_.get(), sha256_algorithm(), nullptr) != 1) hashing_failed();
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256_algorithm(), nullptr) != 1 ||
      length != digest.size()) {
    hashing_failed();
  }
  return digest;
}

std::string sha256_hex(std::string_view bytes) { return text::lower_hex(sha256(bytes)); }

}  // namespace launcher_core::crypto

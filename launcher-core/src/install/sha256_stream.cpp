#include "install/sha256_stream.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "text/lower_hex.hpp"

namespace launcher_core::install {
namespace {

// OpenSSL fails these calls only when it cannot allocate or its SHA-256
// provider is missing; nothing that verifies files can go on then, and a
// wrong digest must never come out, so the program stops.
void require(bool ok) {
  if (!ok) std::abort();
}

void start(EVP_MD_CTX* context) { require(EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1); }

}  // namespace

void Sha256Stream::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
  require(context_ != nullptr);
  start(context_.get());
}

Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::update(std::string_view bytes) {
  require(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1);
}

std::string Sha256Stream::finish_hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(context_.get(), digest.data(), &length) == 1);
  start(context_.get());
  return text::lower_hex(std::span<const std::uint8_t>(digest.data(), length));
}

}  // namespace launcher_core::install

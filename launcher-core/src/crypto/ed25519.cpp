// Ed25519 keys, signing and verification through OpenSSL's EVP interface.
#include "crypto/ed25519.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace launcher_core::crypto {

namespace {

// Owning deleters, so the key and the context are freed on every return, early ones included.
struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeContext {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeKey>;
using ContextPtr = std::unique_ptr<EVP_MD_CTX, FreeContext>;

// The library's own words for its most recent failure, and its queue
// emptied so that no later caller sees them.
CryptoError library_error(std::string_view what) {
  std::string description(what);
  // ERR_get_error pops the earliest queued code, so the message names the first failure. Later
  // codes are dropped by the clear below.
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    description += ": ";
    description += text;
  }
  ERR_clear_error();
  return CryptoError{std::move(description)};
}

KeyPtr private_key(std::span<const std::uint8_t, kEd25519KeyBytes> seed) {
  return KeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

}  // namespace

bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message,
                    std::span<const std::uint8_t, kEd25519SignatureBytes> signature) {
  // An Ed25519PublicKey is only made by decode_ed25519_public_key, so these bytes are a checked
  // point. pkey is null only if the library itself fails.
  KeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.encoded().data(), key.encoded().size()));
  ContextPtr ctx(EVP_MD_CTX_new());
  // The chain stops at the first failed call. The null digest fits Ed25519, which hashes the
  // message itself in one shot.
  const bool holds = pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                     EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                                      reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // A false signature leaves errors queued. Clearing them keeps a later library_error from
  // reporting them as its own.
  ERR_clear_error();
  return holds;
}

std::expected<Ed25519KeyBytes, CryptoError> ed25519_public_key_from_seed(
    std::span<const std::uint8_t, kEd25519KeyBytes> seed) {
  KeyPtr pkey = private_key(seed);
  if (!pkey) return std::unexpected(library_error("cannot build an Ed25519 key from the seed"));
  Ed25519KeyBytes out{};
  // length goes in as the buffer size and comes back as the bytes written; anything but 32 is
  // refused.
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &length) != 1 || length != out.size()) {
    return std::unexpected(library_error("cannot read the Ed25519 public key"));
  }
  return out;
}

std::expected<Ed25519Signature, CryptoError> ed25519_sign(std::span<const std::uint8_t, kEd25519KeyBytes> seed,
                                                          std::string_view message) {
  KeyPtr pkey = private_key(seed);
  ContextPtr ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return std::unexpected(library_error("cannot start an Ed25519 signature"));
  }
  Ed25519Signature out{};
  std::size_t length = out.size();
  // The same in/out length rule applies: the signature must come back as exactly 64 bytes.
  if (EVP_DigestSign(ctx.get(), out.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      length != out.size()) {
    return std::unexpected(library_error("cannot make the Ed25519 signature"));
  }
  return out;
}

}  // namespace launcher_core::crypto

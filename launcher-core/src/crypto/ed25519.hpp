#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

// Ed25519 (RFC 8032, without prehashing and without an RFC 8032 context)
// through OpenSSL's one-shot EVP interface. Verification is the
// cofactorless equation [S]B = R + [k]A with S below the group order; keys
// and R values of small order are not refused for that alone, and R is
// never decoded (a non-canonical R simply fails the byte comparison).
namespace launcher_core::crypto {

inline constexpr std::size_t kEd25519KeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

using Ed25519KeyBytes = std::array<std::uint8_t, kEd25519KeyBytes>;
using Ed25519Signature = std::array<std::uint8_t, kEd25519SignatureBytes>;

// What the cryptography layer says when it refuses or fails.
struct CryptoError {
  std::string description;
  friend bool operator==(const CryptoError&, const CryptoError&) = default;
};

// A public key whose 32 bytes are the RFC 8032 encoding of a curve point.
class Ed25519PublicKey {
 public:
  [[nodiscard]] const Ed25519KeyBytes& encoded() const { return encoded_; }

 private:
  friend std::expected<Ed25519PublicKey, CryptoError> decode_ed25519_public_key(
      std::span<const std::uint8_t, kEd25519KeyBytes> bytes);
  explicit Ed25519PublicKey(const Ed25519KeyBytes& encoded) : encoded_(encoded) {}
  Ed25519KeyBytes encoded_;
};

// Point decompression (RFC 8032, 5.1.3): refuses a y coordinate not below
// the field prime, a y with no x on the curve, and x = 0 with its sign bit
// set. OpenSSL accepts any 32 bytes as a key and fails only the
// verification, so this check is our own.
[[nodiscard]] std::expected<Ed25519PublicKey, CryptoError> decode_ed25519_public_key(
    std::span<const std::uint8_t, kEd25519KeyBytes> bytes);

// True when the signature holds for the message under the key. Any failure
// inside the library counts as not holding.
[[nodiscard]] bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message,
                                  std::span<const std::uint8_t, kEd25519SignatureBytes> signature);

// The public key of a 32-byte secret seed (the RFC 8032 private key).
[[nodiscard]] std::expected<Ed25519KeyBytes, CryptoError> ed25519_public_key_from_seed(
    std::span<const std::uint8_t, kEd25519KeyBytes> seed);

// Signs with the key pair of the seed. The library clears its copy of the
// key material when it releases it.
[[nodiscard]] std::expected<Ed25519Signature, CryptoError> ed25519_sign(
    std::span<const std::uint8_t, kEd25519KeyBytes> seed, std::string_view message);

}  // namespace launcher_core::crypto

#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/ed25519.hpp"
#include "platform/random_source.hpp"
#include "trust/trust_anchor.hpp"
#include "trust/trust_error.hpp"

// Development trust keys: the development test root that dev mode verifies
// fixtures against, and the test key pairs the release tooling generates
// for signing fixtures. The program carries only the development root's
// public key; its seed is test data, never part of the build.
namespace launcher_core::trust {

// An Ed25519 key pair held as its 32-byte seed (the RFC 8032 private key)
// and the public key derived from it. The seed is overwritten with zeros
// when the value is released or moved from.
class SigningKeyPair {
 public:
  SigningKeyPair(const crypto::Ed25519KeyBytes& seed, const crypto::Ed25519KeyBytes& public_key);
  SigningKeyPair(const SigningKeyPair&) = delete;
  SigningKeyPair& operator=(const SigningKeyPair&) = delete;
  SigningKeyPair(SigningKeyPair&& other) noexcept;
  SigningKeyPair& operator=(SigningKeyPair&& other) noexcept;
  ~SigningKeyPair();

  [[nodiscard]] const crypto::Ed25519KeyBytes& seed() const { return seed_; }
  [[nodiscard]] const crypto::Ed25519KeyBytes& public_key() const { return public_key_; }

 private:
  crypto::Ed25519KeyBytes seed_{};
  crypto::Ed25519KeyBytes public_key_{};
};

// A generated test key, as the release tooling prints it. `seed_hex` is
// secret: its text is overwritten with zeros when the value is released.
struct DevKeyMaterial {
  std::string key_id;
  std::string public_key_hex;  // 64 lowercase hex characters
  std::string seed_hex;        // 64 lowercase hex characters

  DevKeyMaterial() = default;
  DevKeyMaterial(std::string key_id, std::string public_key_hex, std::string seed_hex);
  DevKeyMaterial(const DevKeyMaterial&) = default;
  DevKeyMaterial(DevKeyMaterial&&) noexcept = default;
  DevKeyMaterial& operator=(const DevKeyMaterial&) = default;
  DevKeyMaterial& operator=(DevKeyMaterial&&) noexcept = default;
  ~DevKeyMaterial();
};

// The development test root: key id "tamsel-dev-test-root-01", version 1,
// the compiled-in public key. The same on every call; cannot fail.
[[nodiscard]] TrustAnchor dev_test_root_anchor();

// The anchor a dev fixture is verified against: the given key (version 1)
// when both parts are given, the development test root when neither is.
// Refusals, as the message a command reports: "key_id and public_key_hex
// must be supplied together or not at all" and "unusable fixture trust
// anchor: {}" with the reason code.
[[nodiscard]] std::expected<TrustAnchor, std::string> fixture_trust_anchor(
    const std::optional<std::string>& key_id, const std::optional<std::string>& public_key_hex);

// 64 lowercase hex characters (`Catalog`, "bad-sidecar" naming "secret
// seed"), taken as the RFC 8032 seed of a key pair.
[[nodiscard]] TrustResult<SigningKeyPair> decode_secret_seed_hex(std::string_view seed_hex);

// A fresh key pair whose seed is two version-4 UUIDs from `random`. The
// key id is checked first (`Catalog`, "malformed").
[[nodiscard]] TrustResult<DevKeyMaterial> dev_keygen_random(platform::RandomSource& random, std::string_view key_id);

// The key pair of a given seed: the key id is checked, then the seed; the
// seed text is echoed back.
[[nodiscard]] TrustResult<DevKeyMaterial> dev_keygen_from_seed(std::string_view key_id, std::string_view seed_hex);

}  // namespace launcher_core::trust

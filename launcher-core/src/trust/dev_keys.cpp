/*
 * Builds development Ed25519 key pairs and wipes seed bytes after use: local arrays, decoded
 * vectors, UUIDs and moved-from pairs are overwritten once their contents are copied onward. Seeds
 * come from two random UUIDs or from 64 lowercase hex characters; both paths derive the public key
 * through key_pair_of and report through material_of. The fixture anchor is the compiled-in
 * development root or one built from a caller's key id and public key.
 */
#include "trust/dev_keys.hpp"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <utility>

#include "catalog/deployment.hpp"
#include "catalog/grammar.hpp"
#include "platform/random.hpp"
#include "text/lower_hex.hpp"

namespace launcher_core::trust {

namespace {

using Seed = crypto::Ed25519KeyBytes;

// OPENSSL_cleanse is used so the compiler cannot drop the wipe of memory that is never read again.
void cleanse(std::span<std::uint8_t> bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

// Every 32 bytes are a valid seed, so derivation fails only when the
// cryptography library itself does (no memory, no Ed25519 provider); no key
// made then could be trusted, so the program stops, as it does when hashing
// fails.
SigningKeyPair key_pair_of(const Seed& seed) {
  auto public_key = crypto::ed25519_public_key_from_seed(seed);
  if (!public_key) {
    std::fprintf(stderr, "Ed25519 key derivation failed: %s\n", public_key.error().description.c_str());
    std::abort();
  }
  return SigningKeyPair(seed, *public_key);
}

DevKeyMaterial material_of(std::string_view key_id, const SigningKeyPair& pair, std::string seed_hex) {
  return DevKeyMaterial(std::string(key_id), text::lower_hex(pair.public_key()), std::move(seed_hex));
}

}  // namespace

SigningKeyPair::SigningKeyPair(const crypto::Ed25519KeyBytes& seed, const crypto::Ed25519KeyBytes& public_key)
    : seed_(seed), public_key_(public_key) {}

// The seed is copied, then the source's copy wiped, so only one live object holds it.
SigningKeyPair::SigningKeyPair(SigningKeyPair&& other) noexcept : seed_(other.seed_), public_key_(other.public_key_) {
  cleanse(other.seed_);
}

SigningKeyPair& SigningKeyPair::operator=(SigningKeyPair&& other) noexcept {
  // A self-move would otherwise wipe the seed just copied in.
  if (this != &other) {
    seed_ = other.seed_;
    public_key_ = other.public_key_;
    cleanse(other.seed_);
  }
  return *this;
}

SigningKeyPair::~SigningKeyPair() { cleanse(seed_); }

DevKeyMaterial::DevKeyMaterial(std::string key_id, std::string public_key_hex, std::string seed_hex)
    : key_id(std::move(key_id)), public_key_hex(std::move(public_key_hex)), seed_hex(std::move(seed_hex)) {}

DevKeyMaterial::~DevKeyMaterial() { OPENSSL_cleanse(seed_hex.data(), seed_hex.size()); }

TrustAnchor dev_test_root_anchor() {
  namespace d = catalog::deployment;
  return TrustAnchor{d::kDevTestRootVersion, std::string(d::kDevTestRootKeyId),
                     std::string(d::kDevTestRootPublicKeyHex)};
}

std::expected<TrustAnchor, std::string> fixture_trust_anchor(const std::optional<std::string>& key_id,
                                                             const std::optional<std::string>& public_key_hex) {
  if (!key_id && !public_key_hex) return dev_test_root_anchor();
  if (!key_id || !public_key_hex) {
    return std::unexpected(std::string("key_id and public_key_hex must be supplied together or not at all"));
  }
  auto anchor = trust_anchor_new(*key_id, *public_key_hex, 1);
  if (!anchor) {
    return std::unexpected("unusable fixture trust anchor: " + std::string(trust_error_reason_code(anchor.error())));
  }
  return std::move(*anchor);
}

TrustResult<SigningKeyPair> decode_secret_seed_hex(std::string_view seed_hex) {
  auto bytes = decode_trust_hex("secret seed", seed_hex, crypto::kEd25519KeyBytes);
  if (!bytes) return trust_refuse(std::move(bytes.error()));
  Seed seed{};
  // Decoding succeeded, so bytes holds exactly kEd25519KeyBytes values and fills the seed.
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  cleanse(*bytes);
  SigningKeyPair pair = key_pair_of(seed);
  // The pair holds its own copy, so the local seed can be wiped now.
  cleanse(seed);
  return pair;
}

TrustResult<DevKeyMaterial> dev_keygen_random(platform::RandomSource& random, std::string_view key_id) {
  if (auto ok = catalog::validate_key_id(key_id); !ok) return trust_refuse(std::move(ok.error()));
  platform::Uuid first = random.uuid_v4();
  platform::Uuid second = random.uuid_v4();
  Seed seed{};
  std::copy(first.begin(), first.end(), seed.begin());
  // The second UUID is written where the first one ends in the seed.
  std::copy(second.begin(), second.end(), seed.begin() + first.size());
  cleanse(first);
  cleanse(second);
  const SigningKeyPair pair = key_pair_of(seed);
  // The hex text is taken before the seed is wiped and then lives only in the returned material,
  // whose destructor wipes it.
  std::string seed_hex = text::lower_hex(seed);
  cleanse(seed);
  return material_of(key_id, pair, std::move(seed_hex));
}

TrustResult<DevKeyMaterial> dev_keygen_from_seed(std::string_view key_id, std::string_view seed_hex) {
  // The key id is checked before the seed, so a bad id is reported even when the seed is bad too.
  if (auto ok = catalog::validate_key_id(key_id); !ok) return trust_refuse(std::move(ok.error()));
  auto pair = decode_secret_seed_hex(seed_hex);
  if (!pair) return trust_refuse(std::move(pair.error()));
  // The seed text is echoed as given; decoding has already shown it to be lowercase hex of the
  // right length.
  return material_of(key_id, *pair, std::string(seed_hex));
}

}  // namespace launcher_core::trust

#pragma once
#include "crypto/ed25519.hpp"

// Cofactorless verification accepts forgeries under a public key of small
// order (a point whose eight-fold is the identity): almost any signature
// with a matching small-order R verifies. So no such key may become a
// trust anchor or a delegated news key, though verification itself stays
// cofactorless.
namespace launcher_core::trust {

// True for the canonical encodings of the eight points of order 1, 2, 4
// or 8. A non-canonical encoding never reaches here: point decoding
// (`decode_ed25519_public_key`) refuses y at or above the field prime and
// x = 0 with the sign bit set.
[[nodiscard]] bool has_small_order(const crypto::Ed25519PublicKey& key);

}  // namespace launcher_core::trust

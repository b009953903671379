/*
 * Builds a `VerifiedManifest`, hashing the bytes before they are moved in.
 */
#include "trust/verified_manifest.hpp"

#include <utility>

#include "crypto/sha256.hpp"

namespace launcher_core::trust {

VerifiedManifest verified_manifest_new(catalog::GameManifest manifest, std::string bytes, InstallReceipt receipt,
                                       Verification how) {
  // Must run before the move below, which would otherwise hash a moved-from string.
  std::string digest = crypto::sha256_hex(bytes);
  return VerifiedManifest{std::move(manifest), std::move(bytes), std::move(receipt), std::move(digest),
                          how == Verification::fixture};
}

}  // namespace launcher_core::trust

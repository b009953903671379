#pragma once
#include <string>

#include "catalog/game_manifest.hpp"
#include "trust/install_receipt.hpp"

// A game manifest that passed trust verification, as the install pipeline
// receives it: owned by the operation that verified it and moved into the
// install. It carries no signature sidecar; whoever needs one reads it from
// the manifest cache.
namespace launcher_core::trust {

struct VerifiedManifest {
  catalog::GameManifest manifest;
  // The exact bytes that were verified.
  std::string bytes;
  InstallReceipt receipt;
  // SHA-256 of `bytes`, 64 lowercase hex characters, computed when the
  // value is built.
  std::string digest;
  // True when verified in full from supplied input (a fixture); false when
  // a cached manifest was verified again against its receipt. The install
  // commit files the first kind under `manifests-dev/`.
  bool fixture_verified = false;
};

enum class Verification { fixture, cached_receipt };

// Takes the three values over and computes the digest from the bytes
// themselves, never from the receipt. Checks nothing.
[[nodiscard]] VerifiedManifest verified_manifest_new(catalog::GameManifest manifest, std::string bytes,
                                                     InstallReceipt receipt, Verification how);

}  // namespace launcher_core::trust

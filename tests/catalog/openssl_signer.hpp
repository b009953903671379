#pragma once
// An independent signer for the document tests: the `openssl` command
// makes one Ed25519 key per signer and signs each document's signed
// message with it, so our verifier is held to a signature it did not make.
#include <string>
#include <string_view>

#include "catalog/detached_signature.hpp"
#include "support/temp_dir.hpp"

namespace catalog_test {

inline constexpr std::string_view kFixtureKeyId = "fixture-key-01";

class OpensslSigner {
 public:
  // A fresh key.
  OpensslSigner();
  // The key of a 32-byte seed given in hex (the dev test root's fixture
  // seed in tests/data/dev-keys).
  explicit OpensslSigner(std::string_view seed_hex);

  // The key's 32 public bytes as 64 lowercase hex characters.
  [[nodiscard]] const std::string& public_key_hex() const { return public_key_hex_; }

  // The sidecar text of `document` signed for `role`, naming `key_id`.
  [[nodiscard]] std::string sidecar(launcher_core::catalog::SigningRole role, std::string_view document,
                                    std::string_view key_id = kFixtureKeyId) const;

 private:
  void read_public_key();

  tamctl_test::TempDir dir_;
  std::string key_path_;
  std::string public_key_hex_;
};

}  // namespace catalog_test

#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.hpp"

// The binding between a verified game manifest and the trust that verified
// it: which game, channel and release, the digest of the exact bytes, and
// the anchor (key id and version) that accepted them. Issued once, when a
// manifest is verified in full, kept beside the cached manifest and read
// back so the manifest can be verified again without fetching it.
namespace launcher_core::trust {

struct InstallReceipt {
  std::uint32_t schema = 1;
  std::string game;
  std::string channel;
  std::uint64_t release_sequence = 0;
  // 64 lowercase hex characters: the SHA-256 of the manifest bytes.
  std::string manifest_digest;
  std::string key_id;
  std::uint32_t anchor_version = 0;
  friend bool operator==(const InstallReceipt&, const InstallReceipt&) = default;
};

// Undeclared keys are skipped: a receipt written by a later version still
// reads. The reader checks no content; re-verification checks the schema,
// the binding and the digest.
// clang-format off
constexpr auto json_record(json::Tag<InstallReceipt>) {
  namespace j = json;
  using R = InstallReceipt;
  return j::record<R>("InstallReceipt",
                      j::field("schema", &R::schema),
                      j::field("game", &R::game),
                      j::field("channel", &R::channel),
                      j::field("release_sequence", &R::release_sequence),
                      j::field("manifest_digest", &R::manifest_digest),
                      j::field("key_id", &R::key_id),
                      j::field("anchor_version", &R::anchor_version));
}
// clang-format on

// One compact JSON object, keys in declaration order, no trailing newline.
[[nodiscard]] std::string serialize_install_receipt(const InstallReceipt& receipt);

// The object form (members in any order) or the array of the seven values;
// only whitespace may follow.
[[nodiscard]] json::Result<InstallReceipt> deserialize_install_receipt(std::string_view text);

}  // namespace launcher_core::trust

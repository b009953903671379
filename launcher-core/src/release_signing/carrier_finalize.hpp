#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.hpp"

// The seed of a macOS carrier: the bootstrap bundle that installs the first
// launcher generation from its own resources. `finalize_carrier`
// authenticates the staged release's launcher manifest under the trust
// the operator names, then for each macOS platform directory checks the
// staged update archive against the manifest and writes the three seed
// files into the carrier, confirmed by reading them back.
namespace launcher_core::release_signing {

struct SeedEmbedRequest {
  std::optional<std::uint64_t> min_sequence;
  std::string key_id;
  std::string public_key_hex;
  std::string channel;
  std::uint64_t now = 0;  // Unix seconds
};

struct StagedReleaseAsset {
  std::string platform;  // the platform directory's name, e.g. "macos-x86_64"
  std::string archive_sha256;
  std::uint64_t size = 0;
  friend bool operator==(const StagedReleaseAsset&, const StagedReleaseAsset&) = default;
};

struct SeedEmbedError {
  enum class Kind : std::uint8_t {
    missing_sidecar,    // the manifest's sidecar cannot be read
    auth_failed,        // text: detail
    no_update_archive,  // text: platform directory
    archive_mismatch,   // text: platform directory
    io,                 // text: detail
  };
  Kind kind = Kind::io;
  std::string text;
  friend bool operator==(const SeedEmbedError&, const SeedEmbedError&) = default;
};

// The staged directory's layout.
inline constexpr std::string_view kSeedManifest = "launcher-manifest.json";
inline constexpr std::string_view kSeedSidecar = "launcher-manifest.json.sig";

// The assets embedded, one per platform directory ("macos-<arch>", in byte
// order of their names), or the first failure. Platforms finished before a
// failure keep their seed; nothing is undone. Every file goes through `fs`.
[[nodiscard]] std::expected<std::vector<StagedReleaseAsset>, SeedEmbedError> finalize_carrier(
    platform::FileSystem& fs, const std::filesystem::path& staged, const SeedEmbedRequest& request);

// `AuthFailed { detail: "..." }`: the variant name, then its one field with
// its text quoted as a debug form quotes it; `MissingSidecar` alone.
[[nodiscard]] std::string seed_embed_error_debug(const SeedEmbedError& error);

}  // namespace launcher_core::release_signing

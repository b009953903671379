/*
 * Maps each document kind to what admission fixes for it: its message name, its byte bound and a
 * flat table of allowed member names. The tables are constant arrays at namespace scope, so the
 * spans that member_names returns point into static storage. Both switches cover all five
 * enumerators, and their trailing returns run only for a value outside the enum.
 */
#include "catalog/document_kind.hpp"

#include <array>

namespace launcher_core::catalog {

namespace {

// One line per record of the kind, in the order the records nest.
// clang-format off
constexpr std::array<std::string_view, 10> kCatalogNames = {
    "schema", "purpose", "catalog_sequence", "not_after", "key_id", "games",
    "game", "channel", "manifest_digest", "manifest_revision"};

// Each array's declared length must equal its count of names: more initializers fail to compile,
// and fewer would leave empty entries in the set.
constexpr std::array<std::string_view, 34> kManifestNames = {
    "schema", "purpose", "game", "channel", "flavor", "release_sequence", "max_instances", "rollout", "not_after",
    "key_id", "news", "feed_url", "authority_epoch", "signing_key", "public_key_hex",
    "platforms", "os", "arch", "main_class", "jvm_args", "artifacts", "runtime", "files",
    "name", "url", "sha256", "size", "executable", "symlink_target", "version", "diffs",
    "format", "from", "from_hash"};

constexpr std::array<std::string_view, 17> kNewsNames = {
    "schema", "purpose", "game", "flavor", "sequence", "issued_at", "items",
    "id", "kind", "title", "summary", "image_url", "image_sha256", "link", "published_at", "expires_at", "retracted"};

constexpr std::array<std::string_view, 17> kLauncherNames = {
    "schema", "purpose", "channel", "flavor", "release_sequence", "not_after", "key_id", "version",
    "rollout_fraction", "minimum_version", "platforms",
    "os", "arch", "url", "sha256", "size", "build_identity"};
// clang-format on

constexpr std::array<std::string_view, 4> kSidecarNames = {"algorithm", "key_id", "context", "signature"};

}  // namespace

std::string_view kind_name(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::catalog:
      return "catalog";
    case DocumentKind::manifest:
      return "manifest";
    case DocumentKind::news:
      return "news";
    case DocumentKind::launcher:
      return "launcher";
    case DocumentKind::sidecar:
      return "sidecar";
  }
  // An empty name for a value cast outside the enum.
  return "";
}

// Only the sidecar gets 4096 bytes; the four document kinds share 262144.
std::size_t size_bound(DocumentKind kind) {
  return kind == DocumentKind::sidecar ? kSidecarSizeBound : kDocumentSizeBound;
}

std::span<const std::string_view> member_names(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::catalog:
      return kCatalogNames;
    case DocumentKind::manifest:
      return kManifestNames;
    case DocumentKind::news:
      return kNewsNames;
    case DocumentKind::launcher:
      return kLauncherNames;
    case DocumentKind::sidecar:
      return kSidecarNames;
  }
  // No names for a value outside the enum.
  return {};
}

}  // namespace launcher_core::catalog

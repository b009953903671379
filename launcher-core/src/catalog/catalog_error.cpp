/*
 * Gives each CatalogError its stable code and its human text. code() indexes a table by the
 * alternative the variant holds, message() visits that alternative with one lambda per case, and
 * diagnostic() joins the two. The table and the Variant list in the header must stay in the same
 * order, because only the index ties a code to its case.
 */
#include "catalog/catalog_error.hpp"

#include <fmt/format.h>

#include <array>

#include "text/overloaded.hpp"

namespace launcher_core::catalog {

using text::Overloaded;

namespace {

// Holds one code per alternative, in CatalogErrorCases::Variant declaration order: index 0 is
// OversizePayload and index 25 is ManifestRevisionMismatch. A new case must go in at the same
// position in both lists, or every later code shifts.
constexpr std::array<std::string_view, CatalogError::kVariants> kCodes{
    "oversize-payload",
    "staff-material-forbidden",
    "unknown-field",
    "malformed",
    "wrong-purpose",
    "identity-mismatch",
    "non-public-flavor",
    "stale-sequence",
    "expired",
    "bad-digest-syntax",
    "bad-safe-id",
    "unsafe-filename",
    "duplicate-artifact",
    "duplicate-diff",
    "duplicate-platform",
    "symlink-entry-forbidden",
    "bad-url",
    "non-allowlisted-url",
    "missing-expiry",
    "ancestor-collision",
    "feed-url-mismatch",
    "news-delegated",
    "bad-sidecar",
    "bad-signature",
    "manifest-digest-mismatch",
    "manifest-revision-mismatch",
};

}  // namespace

// variant().index() is the position of the held alternative, so BadSignature, the 24th
// alternative, maps to "bad-signature" at index 23.
std::string_view CatalogError::code() const { return kCodes[variant().index()]; }

// Every message text of the signed documents is spelled here.
std::string CatalogError::message() const {
  using E = CatalogError;
  // Every lambda returns std::string, because std::visit needs one return type across all
  // alternatives; this is why fixed texts are wrapped in std::string(...). Several cases keep
  // fields their text leaves out, such as UnknownField's path and member or WrongPurpose's found
  // value.
  return std::visit(
      Overloaded{
          [](const E::OversizePayload& e) {
            // A sidecar of 5000 bytes against its 4096 bound reads "sidecar of 5000 bytes exceeds
            // the 4096 byte limit".
            return fmt::format("{} of {} bytes exceeds the {} byte limit", e.kind, e.size, e.limit);
          },
          [](const E::StaffMaterialForbidden&) {
            return std::string("staff material is forbidden in the public graph");
          },
          [](const E::UnknownField&) { return std::string("document contains a field outside its schema"); },
          [](const E::Malformed& e) { return fmt::format("malformed document: {}", e.detail); },
          [](const E::WrongPurpose& e) { return fmt::format("wrong purpose: expected '{}'", e.expected); },
          [](const E::IdentityMismatch&) {
            return std::string("document identity does not match the expected game and channel");
          },
          [](const E::NonPublicFlavor&) { return std::string("non-public flavor is never served publicly"); },
          [](const E::StaleSequence& e) {
            // StaleSequence{3, 5} reads "stale sequence 3 below minimum 5".
            return fmt::format("stale sequence {} below minimum {}", e.sequence, e.floor);
          },
          [](const E::Expired& e) { return fmt::format("document expired at {} (now {})", e.not_after, e.now); },
          [](const E::BadDigestSyntax& e) {
            return fmt::format("field '{}' is not 64 lowercase hex characters", e.field_path);
          },
          [](const E::BadSafeId& e) { return fmt::format("field '{}' violates the safe-ID grammar", e.field); },
          [](const E::UnsafeFilename& e) { return fmt::format("artifact name rejected: {}", e.reason); },
          [](const E::DuplicateArtifact&) { return std::string("duplicate artifact name in platform scope"); },
          [](const E::DuplicateDiff&) { return std::string("duplicate patch base name in artifact scope"); },
          [](const E::DuplicatePlatform& e) { return fmt::format("duplicate platform scope '{}/{}'", e.os, e.arch); },
          [](const E::SymlinkEntryForbidden&) { return std::string("artifact declares symlink material"); },
          [](const E::BadUrl& e) {
            return fmt::format("field '{}' is not a usable public URL: {}", e.field_path, e.reason);
          },
          [](const E::NonAllowlistedUrl& e) {
            // A URL without a host shows here as ''.
            return fmt::format("field '{}' URL host '{}' is outside the public-destination namespaces", e.field_path,
                               e.host);
          },
          [](const E::MissingExpiry&) {
            return std::string("news item requires expires_at (important items and tombstones)");
          },
          [](const E::AncestorCollision&) { return std::string("artifact collides with an ancestor path"); },
          [](const E::FeedUrlMismatch&) { return std::string("one game declares conflicting news feed URLs or keys"); },
          [](const E::NewsDelegated&) {
            return std::string("a game that delegates its news cannot have a feed in a release graph");
          },
          [](const E::BadSidecar& e) { return fmt::format("bad sidecar: {}", e.detail); },
          [](const E::BadSignature&) { return std::string("signature verification failed"); },
          [](const E::ManifestDigestMismatch&) {
            return std::string("manifest bytes do not match the catalog-bound digest");
          },
          [](const E::ManifestRevisionMismatch& e) {
            // A release_sequence of 7 against a revision of 8 reads "manifest release_sequence 7
            // does not match catalog-bound revision 8"; the game and channel are not shown.
            return fmt::format("manifest release_sequence {} does not match catalog-bound revision {}",
                               e.release_sequence, e.revision);
          },
      },
      variant());
}

// For example, "CatalogError[expired]: document expired at 1000 (now 1200)".
std::string CatalogError::diagnostic() const { return fmt::format("CatalogError[{}]: {}", code(), message()); }

}  // namespace launcher_core::catalog

// Every variant of CatalogError: its code, its message with the data it
// shows, and the diagnostic form.
#include "catalog/catalog_error.hpp"

#include <gtest/gtest.h>

#include <set>

#include "catalog_outcome.hpp"

namespace {

using launcher_core::catalog::CatalogError;
using E = CatalogError;

// Messages show only part of each variant's data. UnknownField, DuplicateArtifact, MissingExpiry
// and ManifestDigestMismatch show none of theirs, and WrongPurpose shows only the expected
// purpose. Expired and StaleSequence show both numbers. An empty host is still printed between
// quotes.
TEST(CatalogError, EachVariantHasItsCodeAndMessage) {
  const struct {
    CatalogError error;
    const char* code;
    const char* message;
  } cases[] = {
      {E::OversizePayload{"manifest", 300000, 262144}, "oversize-payload",
       "manifest of 300000 bytes exceeds the 262144 byte limit"},
      {E::StaffMaterialForbidden{}, "staff-material-forbidden", "staff material is forbidden in the public graph"},
      {E::UnknownField{"platforms[0]", "extra"}, "unknown-field", "document contains a field outside its schema"},
      {E::Malformed{"key_id must be 1..128 characters"}, "malformed",
       "malformed document: key_id must be 1..128 characters"},
      {E::WrongPurpose{"news", "manifest"}, "wrong-purpose", "wrong purpose: expected 'manifest'"},
      {E::IdentityMismatch{}, "identity-mismatch", "document identity does not match the expected game and channel"},
      {E::NonPublicFlavor{"staff"}, "non-public-flavor", "non-public flavor is never served publicly"},
      {E::StaleSequence{6, 7}, "stale-sequence", "stale sequence 6 below minimum 7"},
      {E::Expired{1700000000, 1800000000}, "expired", "document expired at 1700000000 (now 1800000000)"},
      {E::BadDigestSyntax{"platforms[0].artifacts[2].sha256"}, "bad-digest-syntax",
       "field 'platforms[0].artifacts[2].sha256' is not 64 lowercase hex characters"},
      {E::BadSafeId{"game", "Tamsel"}, "bad-safe-id", "field 'game' violates the safe-ID grammar"},
      {E::UnsafeFilename{"../x", "artifact name escapes its scope"}, "unsafe-filename",
       "artifact name rejected: artifact name escapes its scope"},
      {E::DuplicateArtifact{"app/a.jar"}, "duplicate-artifact", "duplicate artifact name in platform scope"},
      {E::DuplicateDiff{"app/a.jar"}, "duplicate-diff", "duplicate patch base name in artifact scope"},
      {E::DuplicatePlatform{"linux", "x86_64"}, "duplicate-platform", "duplicate platform scope 'linux/x86_64'"},
      {E::SymlinkEntryForbidden{"lib"}, "symlink-entry-forbidden", "artifact declares symlink material"},
      {E::BadUrl{"news.feed_url", "URL scheme must be https"}, "bad-url",
       "field 'news.feed_url' is not a usable public URL: URL scheme must be https"},
      {E::NonAllowlistedUrl{"items[3].image_url", "example.com"}, "non-allowlisted-url",
       "field 'items[3].image_url' URL host 'example.com' is outside the public-destination namespaces"},
      {E::NonAllowlistedUrl{"x", ""}, "non-allowlisted-url",
       "field 'x' URL host '' is outside the public-destination namespaces"},
      {E::MissingExpiry{"n1"}, "missing-expiry", "news item requires expires_at (important items and tombstones)"},
      {E::AncestorCollision{"a", "a/b"}, "ancestor-collision", "artifact collides with an ancestor path"},
      {E::FeedUrlMismatch{"tamsel"}, "feed-url-mismatch", "one game declares conflicting news feed URLs or keys"},
      {E::NewsDelegated{"quon"}, "news-delegated",
       "a game that delegates its news cannot have a feed in a release graph"},
      {E::BadSidecar{"sidecar carries staff material"}, "bad-sidecar", "bad sidecar: sidecar carries staff material"},
      {E::BadSignature{}, "bad-signature", "signature verification failed"},
      {E::ManifestDigestMismatch{"tamsel", "live"}, "manifest-digest-mismatch",
       "manifest bytes do not match the catalog-bound digest"},
      {E::ManifestRevisionMismatch{"tamsel", "live", 12, 11}, "manifest-revision-mismatch",
       "manifest release_sequence 12 does not match catalog-bound revision 11"},
  };
  // Counting distinct variant indices rather than rows lets NonAllowlistedUrl appear twice. A
  // match with kVariants means no alternative lacks a row.
  std::set<std::size_t> seen;
  for (const auto& c : cases) {
    // The code is fixed per variant: both NonAllowlistedUrl rows give the same one whatever their
    // data.
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
    seen.insert(c.error.variant().index());
  }
  EXPECT_EQ(seen.size(), CatalogError::kVariants);
}

// diagnostic() is "CatalogError[", then the code, then "]: ", then the text message() returns.
TEST(CatalogError, DiagnosticFormNamesTheCode) {
  EXPECT_EQ(CatalogError(E::BadSignature{}).diagnostic(), "CatalogError[bad-signature]: signature verification failed");
  // The payload name leads the message, so one variant serves sidecars and other payloads, each
  // with its own limit.
  EXPECT_EQ(CatalogError(E::OversizePayload{"sidecar", 4097, 4096}).diagnostic(),
            "CatalogError[oversize-payload]: sidecar of 4097 bytes exceeds the 4096 byte limit");
}

// Indices follow the alternatives' declaration order, which the table above also follows:
// OversizePayload first at 0, BadSidecar at 22, ManifestRevisionMismatch last at 25. An
// alternative inserted before one of these shifts it and fails here. Each alternative must be
// default-constructible for these lines to build.
TEST(CatalogError, CodesFollowTheDeclarationOrder) {
  EXPECT_EQ(CatalogError(E::OversizePayload{}).variant().index(), 0u);
  EXPECT_EQ(CatalogError(E::BadSidecar{}).variant().index(), 22u);
  EXPECT_EQ(CatalogError(E::ManifestRevisionMismatch{}).variant().index(), 25u);
}

}  // namespace

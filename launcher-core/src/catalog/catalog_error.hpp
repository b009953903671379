#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "text/error_variant.hpp"

// The one error of the signed release documents: every refusal of a
// catalog, game manifest, news feed, launcher release or signature sidecar
// is one of these 26 variants. Callers that wrap it into an error of their
// own embed `message()`; `diagnostic()` is the form shown for diagnosis.
// Texts that a variant carries but does not show (a refused value, a name)
// are kept for callers and logs.
namespace launcher_core::catalog {

// The cases of `CatalogError`, each saying when it is used.
struct CatalogErrorCases {
  // The document is longer than its kind allows ("catalog", "manifest",
  // "news", "launcher": 262144 bytes; "sidecar": 4096).
  struct OversizePayload {
    std::string kind;
    std::uint64_t size = 0;
    std::uint64_t limit = 0;
    friend bool operator==(const OversizePayload&, const OversizePayload&) = default;
  };
  // The staff canary or a staff token, raw or percent-encoded.
  struct StaffMaterialForbidden {
    friend bool operator==(const StaffMaterialForbidden&, const StaffMaterialForbidden&) = default;
  };
  // A member name outside the document kind's name set; `path` is the path
  // of the object holding it (empty at the top level).
  struct UnknownField {
    std::string path, member;
    friend bool operator==(const UnknownField&, const UnknownField&) = default;
  };
  // Not valid JSON, the wrong shape for its record, or a bad key id.
  struct Malformed {
    std::string detail;
    friend bool operator==(const Malformed&, const Malformed&) = default;
  };
  struct WrongPurpose {
    std::string found, expected;
    friend bool operator==(const WrongPurpose&, const WrongPurpose&) = default;
  };
  struct IdentityMismatch {
    friend bool operator==(const IdentityMismatch&, const IdentityMismatch&) = default;
  };
  struct NonPublicFlavor {
    std::string flavor;
    friend bool operator==(const NonPublicFlavor&, const NonPublicFlavor&) = default;
  };
  struct StaleSequence {
    std::uint64_t sequence = 0;
    std::uint64_t floor = 0;
    friend bool operator==(const StaleSequence&, const StaleSequence&) = default;
  };
  // Unix seconds.
  struct Expired {
    std::uint64_t not_after = 0;
    std::uint64_t now = 0;
    friend bool operator==(const Expired&, const Expired&) = default;
  };
  struct BadDigestSyntax {
    std::string field_path;
    friend bool operator==(const BadDigestSyntax&, const BadDigestSyntax&) = default;
  };
  struct BadSafeId {
    std::string field, value;
    friend bool operator==(const BadSafeId&, const BadSafeId&) = default;
  };
  struct UnsafeFilename {
    std::string name, reason;
    friend bool operator==(const UnsafeFilename&, const UnsafeFilename&) = default;
  };
  struct DuplicateArtifact {
    std::string name;
    friend bool operator==(const DuplicateArtifact&, const DuplicateArtifact&) = default;
  };
  struct DuplicateDiff {
    std::string base;
    friend bool operator==(const DuplicateDiff&, const DuplicateDiff&) = default;
  };
  struct DuplicatePlatform {
    std::string os, arch;
    friend bool operator==(const DuplicatePlatform&, const DuplicatePlatform&) = default;
  };
  struct SymlinkEntryForbidden {
    std::string name;
    friend bool operator==(const SymlinkEntryForbidden&, const SymlinkEntryForbidden&) = default;
  };
  struct BadUrl {
    std::string field_path, reason;
    friend bool operator==(const BadUrl&, const BadUrl&) = default;
  };
  // `host` is empty when the URL has none.
  struct NonAllowlistedUrl {
    std::string field_path, host;
    friend bool operator==(const NonAllowlistedUrl&, const NonAllowlistedUrl&) = default;
  };
  struct MissingExpiry {
    std::string item_id;
    friend bool operator==(const MissingExpiry&, const MissingExpiry&) = default;
  };
  struct AncestorCollision {
    std::string ancestor, descendant;
    friend bool operator==(const AncestorCollision&, const AncestorCollision&) = default;
  };
  struct FeedUrlMismatch {
    std::string game;
    friend bool operator==(const FeedUrlMismatch&, const FeedUrlMismatch&) = default;
  };
  struct NewsDelegated {
    std::string game;
    friend bool operator==(const NewsDelegated&, const NewsDelegated&) = default;
  };
  // The sidecar could not be read or does not fit the key and role.
  struct BadSidecar {
    std::string detail;
    friend bool operator==(const BadSidecar&, const BadSidecar&) = default;
  };
  // The signature does not verify over the document.
  struct BadSignature {
    friend bool operator==(const BadSignature&, const BadSignature&) = default;
  };
  struct ManifestDigestMismatch {
    std::string game, channel;
    friend bool operator==(const ManifestDigestMismatch&, const ManifestDigestMismatch&) = default;
  };
  struct ManifestRevisionMismatch {
    std::string game, channel;
    std::uint64_t release_sequence = 0;
    std::uint64_t revision = 0;
    friend bool operator==(const ManifestRevisionMismatch&, const ManifestRevisionMismatch&) = default;
  };

  // Alternatives in declaration order; the index is the variant's number.
  using Variant =
      std::variant<OversizePayload, StaffMaterialForbidden, UnknownField, Malformed, WrongPurpose, IdentityMismatch,
                   NonPublicFlavor, StaleSequence, Expired, BadDigestSyntax, BadSafeId, UnsafeFilename,
                   DuplicateArtifact, DuplicateDiff, DuplicatePlatform, SymlinkEntryForbidden, BadUrl,
                   NonAllowlistedUrl, MissingExpiry, AncestorCollision, FeedUrlMismatch, NewsDelegated, BadSidecar,
                   BadSignature, ManifestDigestMismatch, ManifestRevisionMismatch>;
};

class CatalogError : public text::ErrorVariant<CatalogErrorCases> {
 public:
  // Any case converts: `return std::unexpected(CatalogError::BadSignature{});`
  using ErrorVariant::ErrorVariant;

  // "oversize-payload", "bad-signature", ...: stable, for callers that
  // report the reason by code.
  [[nodiscard]] std::string_view code() const;
  // The human text, e.g. "manifest of 262145 bytes exceeds the 262144 byte
  // limit"; a `Malformed` message always starts "malformed document: ".
  [[nodiscard]] std::string message() const;
  // "CatalogError[<code>]: <message>".
  [[nodiscard]] std::string diagnostic() const;

  friend bool operator==(const CatalogError&, const CatalogError&) = default;
};

template <class T>
using CatalogResult = std::expected<T, CatalogError>;
using CatalogStatus = std::expected<void, CatalogError>;

inline std::unexpected<CatalogError> refuse(CatalogError error) { return std::unexpected(std::move(error)); }

}  // namespace launcher_core::catalog

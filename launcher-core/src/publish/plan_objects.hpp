#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "catalog/detached_signature_fwd.hpp"
#include "publish/publish_refusal.hpp"

// The records one publication is assembled from and the small checks that
// the plan builder, the re-verification, the upload plan and the rehearsal
// store share: what kind of object a staging key names, which payloads the
// documents reference, and whether a sidecar is the publisher's. Pure: no
// file, network or clock.
namespace launcher_core::publish {

// One document as the operator supplied it; both byte strings exactly as
// read, never re-encoded.
struct SignedDocumentInput {
  std::string bytes;
  std::string sidecar;
};

// The key a publication is verified against.
struct PublisherTrust {
  std::string key_id;
  std::string public_key_hex;  // 64 lowercase hex characters
  friend bool operator==(const PublisherTrust&, const PublisherTrust&) = default;
};

// What the plan recorded of a signed document's sidecar.
struct PlanObjectSignature {
  std::string key_id;
  std::string signature;       // 128 lowercase hex characters
  std::string sidecar_digest;  // SHA-256 of the sidecar bytes
  std::string context;         // the signing context of the document's role
  friend bool operator==(const PlanObjectSignature&, const PlanObjectSignature&) = default;
};

// One object of a plan; its bytes live in the plan's maps under `key`.
struct PlanObject {
  std::string key;  // staging key; a sidecar's is its document's + ".sig"
  std::string content_type;
  std::string digest;                                   // SHA-256 of the bytes, lowercase hex
  std::optional<PlanObjectSignature> signature_record;  // signed documents only
  std::uint64_t size = 0;
  friend bool operator==(const PlanObject&, const PlanObject&) = default;
};

// A payload named by a game manifest or launcher release.
struct PayloadReference {
  std::string sha256;  // as written in the document
  std::uint64_t size = 0;
  friend bool operator==(const PayloadReference&, const PayloadReference&) = default;
};

// Production key -> reference.
using PayloadReferences = std::map<std::string, PayloadReference>;

// The kind of object a staging key names. Variant and field names are
// printed in log lines (`plan_object_kind_debug`).
struct CatalogKind {
  friend bool operator==(const CatalogKind&, const CatalogKind&) = default;
};
struct ManifestKind {
  std::string game, channel;
  friend bool operator==(const ManifestKind&, const ManifestKind&) = default;
};
struct NewsKind {
  std::string game;
  friend bool operator==(const NewsKind&, const NewsKind&) = default;
};
struct LauncherManifestKind {
  std::string channel;
  friend bool operator==(const LauncherManifestKind&, const LauncherManifestKind&) = default;
};
struct PayloadKind {
  std::string path;  // the whole key after the staging root, staff segment included
  friend bool operator==(const PayloadKind&, const PayloadKind&) = default;
};
using PlanObjectKind = std::variant<CatalogKind, ManifestKind, NewsKind, LauncherManifestKind, PayloadKind>;

// "staging/<flavor>/".
[[nodiscard]] std::string staging_root(std::string_view flavor);

// The kind of `key` under `root`; callers strip a sidecar's ".sig" first.
// "flavor-mismatch" outside the root, "malformed" for any shape the release
// inventory does not have.
[[nodiscard]] PublishResult<PlanObjectKind> classify_plan_key(std::string_view root, std::string_view key);

// `Catalog`, `Manifest { game: "tamsel", channel: "live" }`, ...
[[nodiscard]] std::string plan_object_kind_debug(const PlanObjectKind& kind);

// Every payload the manifests ((game, channel) -> bytes) and launcher
// releases (channel -> bytes) reference on the production origin, by
// production key; the first refusal ends the collection.
[[nodiscard]] PublishResult<PayloadReferences> collect_payload_references(
    const std::map<std::pair<std::string, std::string>, std::string>& manifests,
    const std::map<std::string, std::string>& launchers);

// The sidecar parses, names the publisher's key and verifies over the
// document under `context`.
[[nodiscard]] PublishResult<catalog::DetachedSignature> verify_publisher_sidecar(const SignedDocumentInput& document,
                                                                                 const PublisherTrust& publisher,
                                                                                 std::string_view context);

// "news-delegated" "<game> delegates its news; its feed is not part of a release".
[[nodiscard]] PublishRefusal news_delegated_refusal(std::string_view game);

}  // namespace launcher_core::publish

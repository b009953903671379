#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_error.hpp"
#include "catalog/verify_expectation.hpp"
#include "json/json.hpp"

// The catalog: the signed index of a release. For every game and channel
// it binds the current game manifest twice, by the SHA-256 of its bytes
// and by its release sequence. The program reads catalogs and never writes
// one.
namespace launcher_core::catalog {

struct CatalogTarget {
  std::string game;
  std::string channel;
  std::string manifest_digest;          // 64 lowercase hex: SHA-256 of the manifest bytes
  std::uint64_t manifest_revision = 0;  // the manifest's release_sequence
  friend bool operator==(const CatalogTarget&, const CatalogTarget&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<CatalogTarget>) {
  namespace j = json;
  using R = CatalogTarget;
  return j::record<R>("CatalogTarget",
                      j::field("game", &R::game),
                      j::field("channel", &R::channel),
                      j::field("manifest_digest", &R::manifest_digest),
                      j::field("manifest_revision", &R::manifest_revision))
      .refuse_unknown();
}
// clang-format on

struct Catalog {
  std::uint32_t schema = 0;
  std::string purpose;
  std::uint64_t catalog_sequence = 0;
  std::uint64_t not_after = 0;  // Unix seconds
  std::string key_id;
  std::vector<CatalogTarget> games;  // publication order; may be empty
  friend bool operator==(const Catalog&, const Catalog&) = default;
};

// Every field required, no defaults.
// clang-format off
constexpr auto json_record(json::Tag<Catalog>) {
  namespace j = json;
  using R = Catalog;
  return j::record<R>("Catalog",
                      j::field("schema", &R::schema),
                      j::field("purpose", &R::purpose),
                      j::field("catalog_sequence", &R::catalog_sequence),
                      j::field("not_after", &R::not_after),
                      j::field("key_id", &R::key_id),
                      j::field("games", &R::games))
      .refuse_unknown();
}
// clang-format on

// Admission as a "catalog", the typed reading (the catalog shape error),
// then `check_catalog`. Uses the expectation's `floor` and `now` only.
// The sidecar is the caller's: nothing here checks a signature.
[[nodiscard]] CatalogResult<Catalog> parse_and_check_catalog(std::string_view bytes, const VerifyExpectation& expected);

// In this order: schema 1, purpose "catalog", the key id grammar, the
// sequence floor, the expiry, each target's safe ids and digest syntax
// and the uniqueness of its (game, channel), then the scan of every
// URL-shaped string of `value`, the admitted document.
[[nodiscard]] CatalogStatus check_catalog(const Catalog& catalog, const json::Value& value,
                                          const VerifyExpectation& expected);

}  // namespace launcher_core::catalog

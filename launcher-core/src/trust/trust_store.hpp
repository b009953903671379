#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/game_manifest.hpp"
#include "json/json.hpp"
#include "trust/trust_anchor.hpp"

// The trust store: the anchor a data root believes, the sequence floors
// below which signed documents are refused, the news authorities that
// verified manifests delegate, and the transitions and retired anchors
// provisioned with the anchor. One value per operation; it carries no lock
// and no path (see trust_store_file.hpp for the file).
namespace launcher_core::trust {

// Carried through as data: no operation evaluates or applies one.
struct RootTransition {
  std::uint32_t schema = 0;
  std::string purpose;
  std::uint32_t from_version = 0;
  std::uint32_t to_version = 0;
  std::string prev_key_id;
  std::string next_key_id;
  std::string next_public_key_hex;
  std::uint64_t not_after = 0;
  std::string prev_signature;
  std::string next_signature;
  friend bool operator==(const RootTransition&, const RootTransition&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<RootTransition>) {
  namespace j = json;
  using R = RootTransition;
  return j::record<R>("RootTransition",
                      j::field("schema", &R::schema),
                      j::field("purpose", &R::purpose),
                      j::field("from_version", &R::from_version),
                      j::field("to_version", &R::to_version),
                      j::field("prev_key_id", &R::prev_key_id),
                      j::field("next_key_id", &R::next_key_id),
                      j::field("next_public_key_hex", &R::next_public_key_hex),
                      j::field("not_after", &R::not_after),
                      j::field("prev_signature", &R::prev_signature),
                      j::field("next_signature", &R::next_signature))
      .refuse_unknown();
}
// clang-format on

// Which key signs a game's news of one flavor, recorded from the manifest
// that delegated it.
struct NewsAuthority {
  std::uint64_t epoch = 0;
  // None: the anchor itself signs that news. Written null when none.
  std::optional<catalog::NewsSigningKey> signing_key;
  std::uint32_t anchor_version = 0;
  friend bool operator==(const NewsAuthority&, const NewsAuthority&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<NewsAuthority>) {
  namespace j = json;
  using R = NewsAuthority;
  return j::record<R>("NewsAuthority",
                      j::field("epoch", &R::epoch),
                      j::field("signing_key", &R::signing_key),
                      j::field("anchor_version", &R::anchor_version))
      .refuse_unknown();
}
// clang-format on

// Maps are sorted, so the same store always serializes to the same bytes
// and an unchanged store is never written again.
struct PersistedTrustStore {
  std::uint32_t schema = 1;
  TrustAnchor anchor;
  std::uint64_t catalog_sequence_floor = 0;
  // "<game>/<channel>" -> the lowest release sequence still accepted.
  std::map<std::string, std::uint64_t> manifest_floors;
  // launcher release channel -> the lowest release sequence still accepted.
  std::map<std::string, std::uint64_t> launcher_floors;
  std::vector<RootTransition> transitions;
  std::vector<TrustAnchor> retired_anchors;
  // "<game>/<flavor>" -> the authority over that news.
  std::map<std::string, NewsAuthority> news_authorities;
  friend bool operator==(const PersistedTrustStore&, const PersistedTrustStore&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<PersistedTrustStore>) {
  namespace j = json;
  using R = PersistedTrustStore;
  return j::record<R>("PersistedTrustStore",
                      j::field("schema", &R::schema),
                      j::field("anchor", &R::anchor),
                      j::field("catalog_sequence_floor", &R::catalog_sequence_floor).defaulted(),
                      j::field("manifest_floors", &R::manifest_floors).defaulted(),
                      j::field("launcher_floors", &R::launcher_floors).defaulted(),
                      j::field("transitions", &R::transitions).defaulted(),
                      j::field("retired_anchors", &R::retired_anchors).defaulted(),
                      j::field("news_authorities", &R::news_authorities).defaulted())
      .refuse_unknown();
}
// clang-format on

// Readers take the object or the array form, refuse undeclared and repeated
// keys, and check no value; writers are compact, keys in declaration order.
// The trust store file's bytes: compact JSON, all eight keys.
[[nodiscard]] std::string serialize_persisted_trust_store(const PersistedTrustStore& store);
[[nodiscard]] json::Result<PersistedTrustStore> deserialize_persisted_trust_store(std::string_view text);
[[nodiscard]] std::string serialize_news_authority(const NewsAuthority& authority);

// A store around `anchor` that lives in memory only (dev mode, fixtures):
// schema 1, no floors, transitions, retired anchors or news authorities.
[[nodiscard]] PersistedTrustStore trust_store_new(TrustAnchor anchor);

}  // namespace launcher_core::trust

#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/platform_bundle.hpp"
#include "json/json.hpp"

// The game manifest: the signed release document of one game on one
// channel, with its news delegation section and one bundle per platform.
// A manifest is kept, cached and published as the exact bytes that were
// signed and is never serialized again, so only the delegated news key
// (which the trust store keeps too) has a writer. The readers give the
// shape; the rules on values are in manifest_checks.hpp.
namespace launcher_core::catalog {

// The key to which a game's news signing is delegated; `public_key_hex`
// is read as any string and checked by `check_manifest_news`.
struct NewsSigningKey {
  std::string key_id;
  std::string public_key_hex;
  friend bool operator==(const NewsSigningKey&, const NewsSigningKey&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<NewsSigningKey>) {
  namespace j = json;
  using R = NewsSigningKey;
  return j::record<R>("NewsSigningKey",
                      j::field("key_id", &R::key_id),
                      j::field("public_key_hex", &R::public_key_hex))
      .refuse_unknown();
}
// clang-format on

struct ManifestNews {
  std::string feed_url;
  std::uint64_t authority_epoch = 0;
  std::optional<NewsSigningKey> signing_key;  // null reads as absent
  friend bool operator==(const ManifestNews&, const ManifestNews&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<ManifestNews>) {
  namespace j = json;
  using R = ManifestNews;
  return j::record<R>("ManifestNews",
                      j::field("feed_url", &R::feed_url),
                      j::field("authority_epoch", &R::authority_epoch).defaulted(),
                      j::field("signing_key", &R::signing_key).defaulted())
      .refuse_unknown();
}
// clang-format on

struct GameManifest {
  std::uint32_t schema = 0;
  std::string purpose;
  std::string game;
  std::string channel;
  std::string flavor;
  std::uint64_t release_sequence = 0;
  std::optional<std::uint32_t> max_instances;  // null reads as absent
  // Any JSON number, unbounded here: the update checker interprets it and
  // the release tooling bounds it before publishing.
  double rollout = 1.0;
  std::uint64_t not_after = 0;  // Unix seconds
  std::string key_id;
  ManifestNews news;  // always present; null refused
  std::vector<PlatformBundle> platforms;
  friend bool operator==(const GameManifest&, const GameManifest&) = default;
};

// The array form needs 11 or 12 values: `max_instances` and `rollout` take
// their place (possibly null for the first) once later fields follow.
// clang-format off
constexpr auto json_record(json::Tag<GameManifest>) {
  namespace j = json;
  using R = GameManifest;
  return j::record<R>("GameManifest",
                      j::field("schema", &R::schema),
                      j::field("purpose", &R::purpose),
                      j::field("game", &R::game),
                      j::field("channel", &R::channel),
                      j::field("flavor", &R::flavor),
                      j::field("release_sequence", &R::release_sequence),
                      j::field("max_instances", &R::max_instances).defaulted(),
                      j::field("rollout", &R::rollout).defaulted(),
                      j::field("not_after", &R::not_after),
                      j::field("key_id", &R::key_id),
                      j::field("news", &R::news),
                      j::field("platforms", &R::platforms).defaulted())
      .refuse_unknown();
}
// clang-format on

// A whole manifest text: one `GameManifest` at most 127 levels deep, and
// nothing but JSON whitespace after it ("trailing characters" otherwise).
// Failures carry their text position. For stored manifest bytes (the
// manifest cache) and the release tooling.
[[nodiscard]] json::Result<GameManifest> parse_game_manifest_json(std::string_view text);

// Text readers: one record at the reader's place, leaving the reader
// behind it; a repeated key fails with "duplicate field".
[[nodiscard]] json::Result<ManifestNews> deserialize_manifest_news_json(json::TextReader& reader);
[[nodiscard]] json::Result<NewsSigningKey> deserialize_news_signing_key(json::TextReader& reader);
// The literal null as an absent key; anything else as a key.
[[nodiscard]] json::Result<std::optional<NewsSigningKey>> deserialize_option_news_signing_key(json::TextReader& reader);

// Value readers, consuming a parsed value (the verification path).
[[nodiscard]] json::Result<GameManifest> deserialize_game_manifest_value(json::Value value);
[[nodiscard]] json::Result<ManifestNews> deserialize_manifest_news_value(json::Value value);
[[nodiscard]] json::Result<NewsSigningKey> deserialize_news_signing_key_value(json::Value value);

// The field index 0 (`schema`) to 11 (`platforms`) of a manifest key, or
// "unknown field `k`, expected one of ..." naming the twelve.
[[nodiscard]] json::Result<std::size_t> game_manifest_field_id(std::string_view key);

// Writes the member `name` of the object `out` is writing: null for an
// absent key, else an object with `key_id` then `public_key_hex`. The
// trust store writes each news authority's key this way.
void news_signing_key_write_json(json::TextWriter& out, std::string_view name,
                                 const std::optional<NewsSigningKey>& key);

}  // namespace launcher_core::catalog

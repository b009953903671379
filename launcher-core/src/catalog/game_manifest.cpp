/*
 * Instantiates the manifest records' readers from their JSON descriptions and offers them as named
 * functions. The text readers advance a TextReader, and the value readers consume a value that has
 * already been parsed. The LAUNCHER_JSON_COMPILE lines for the same three records sit at the end.
 */
#include "catalog/game_manifest.hpp"

#include "catalog/internal/record_readers.hpp"

namespace launcher_core::catalog {

json::Result<GameManifest> parse_game_manifest_json(std::string_view text) {
  return json::from_text<GameManifest>(text);
}

json::Result<ManifestNews> deserialize_manifest_news_json(json::TextReader& reader) {
  return records::read_text<ManifestNews>(reader);
}

json::Result<NewsSigningKey> deserialize_news_signing_key(json::TextReader& reader) {
  return records::read_text<NewsSigningKey>(reader);
}

json::Result<std::optional<NewsSigningKey>> deserialize_option_news_signing_key(json::TextReader& reader) {
  return records::read_text<std::optional<NewsSigningKey>>(reader);
}

json::Result<GameManifest> deserialize_game_manifest_value(json::Value value) {
  return records::read_value<GameManifest>(std::move(value));
}

json::Result<ManifestNews> deserialize_manifest_news_value(json::Value value) {
  return records::read_value<ManifestNews>(std::move(value));
}

json::Result<NewsSigningKey> deserialize_news_signing_key_value(json::Value value) {
  return records::read_value<NewsSigningKey>(std::move(value));
}

// The index follows the field order in json_record, so reordering the fields there renumbers the
// results.
json::Result<std::size_t> game_manifest_field_id(std::string_view key) { return records::field_id<GameManifest>(key); }

// The key is written first because the caller's writer is inside an object; the optional's own
// codec then picks the null or the object form.
void news_signing_key_write_json(json::TextWriter& out, std::string_view name,
                                 const std::optional<NewsSigningKey>& key) {
  out.key(name);
  json::Codec<std::optional<NewsSigningKey>>::write(out, key);
}

}  // namespace launcher_core::catalog

LAUNCHER_JSON_COMPILE(launcher_core::catalog::NewsSigningKey);
LAUNCHER_JSON_COMPILE(launcher_core::catalog::ManifestNews);
LAUNCHER_JSON_COMPILE(launcher_core::catalog::GameManifest);

/*
 * Gives each game-manifest record (platform bundle, artifact, artifact diff) a value reader, a
 * text reader and a field-index lookup. Each one is a one-line forward to the shared record
 * readers, which are driven by the json_record tables in the header. The three
 * LAUNCHER_JSON_COMPILE lines at the end name the records innermost first: a diff sits in an
 * artifact, and an artifact sits in a bundle.
 */
#include "catalog/platform_bundle.hpp"

#include "catalog/internal/record_readers.hpp"

namespace launcher_core::catalog {

json::Result<PlatformBundle> deserialize_platform_bundle_value(json::Value value) {
  return records::read_value<PlatformBundle>(std::move(value));
}

json::Result<PlatformBundle> deserialize_platform_bundle_json(json::TextReader& reader) {
  return records::read_text<PlatformBundle>(reader);
}

json::Result<Artifact> deserialize_artifact_value(json::Value value) {
  return records::read_value<Artifact>(std::move(value));
}

json::Result<Artifact> deserialize_artifact_json(json::TextReader& reader) {
  return records::read_text<Artifact>(reader);
}

json::Result<ArtifactDiff> deserialize_artifact_diff_value(json::Value value) {
  return records::read_value<ArtifactDiff>(std::move(value));
}

json::Result<ArtifactDiff> deserialize_artifact_diff_json(json::TextReader& reader) {
  return records::read_text<ArtifactDiff>(reader);
}

// Indexes follow the header's field order: for the bundle "os" is 0 and "runtime" is 5, for an
// artifact "diffs" is 6, and for a diff "size" is 6.
json::Result<std::size_t> platform_bundle_field_id(std::string_view key) {
  return records::field_id<PlatformBundle>(key);
}

json::Result<std::size_t> artifact_field_id(std::string_view key) { return records::field_id<Artifact>(key); }

json::Result<std::size_t> artifact_diff_field_id(std::string_view key) { return records::field_id<ArtifactDiff>(key); }

}  // namespace launcher_core::catalog

LAUNCHER_JSON_COMPILE(launcher_core::catalog::ArtifactDiff);
LAUNCHER_JSON_COMPILE(launcher_core::catalog::Artifact);
LAUNCHER_JSON_COMPILE(launcher_core::catalog::PlatformBundle);

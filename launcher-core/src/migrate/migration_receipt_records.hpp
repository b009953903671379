#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "migrate/migration_outcome_records.hpp"

// `migration-receipt.json`: what the migration of existing installs has
// done, one entry per destination install, so that a source is never
// migrated twice and a later run can report what an earlier one did.
namespace launcher_core::migrate {

// A source file copied into staging before adoption.
struct StagedCopy {
  std::string artifact;
  std::string sha256;
  std::uint64_t size = 0;
  std::string rel;
  std::string source_rel;
  friend bool operator==(const StagedCopy&, const StagedCopy&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<StagedCopy>) {
  namespace j = json;
  using R = StagedCopy;
  return j::record<R>("StagedCopy", j::field("artifact", &R::artifact), j::field("sha256", &R::sha256),
                      j::field("size", &R::size), j::field("rel", &R::rel), j::field("source_rel", &R::source_rel));
}
// clang-format on

struct MigrationReceiptEntry {
  std::string source_home;
  std::string label;
  std::string source_kind = "client-data";  // or "installed-launcher"
  std::string manifest_digest;
  std::uint64_t release_sequence = 0;
  std::optional<std::uint64_t> destination_generation;
  std::vector<AdoptedFile> adopted;
  std::vector<StagedCopy> staged;
  std::vector<std::string> fetched;
  std::vector<MissingFile> missing;
  std::optional<MigrationSettingsStep> settings;
  std::uint32_t export_schema = 0;
  bool completed = false;
  std::uint64_t updated_at = 0;  // Unix seconds
  friend bool operator==(const MigrationReceiptEntry&, const MigrationReceiptEntry&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<MigrationReceiptEntry>) {
  namespace j = json;
  using R = MigrationReceiptEntry;
  return j::record<R>(
      "MigrationReceiptEntry", j::field("source_home", &R::source_home), j::field("label", &R::label),
      j::field("source_kind", &R::source_kind).defaulted(), j::field("manifest_digest", &R::manifest_digest),
      j::field("release_sequence", &R::release_sequence),
      j::field("destination_generation", &R::destination_generation).omitted_when_absent().defaulted(),
      j::field("adopted", &R::adopted).defaulted(), j::field("staged", &R::staged).defaulted(),
      j::field("fetched", &R::fetched).defaulted(), j::field("missing", &R::missing).defaulted(),
      j::field("settings", &R::settings).omitted_when_absent().defaulted(),
      j::field("export_schema", &R::export_schema), j::field("completed", &R::completed),
      j::field("updated_at", &R::updated_at));
}
// clang-format on

struct MigrationReceiptFile {
  std::uint32_t schema = 1;
  // Keyed "<game>/<channel>" of the destination; written in byte order of
  // the keys, and a key read twice keeps its later value.
  std::map<std::string, MigrationReceiptEntry> entries;
  friend bool operator==(const MigrationReceiptFile&, const MigrationReceiptFile&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<MigrationReceiptFile>) {
  namespace j = json;
  using R = MigrationReceiptFile;
  return j::record<R>("MigrationReceiptFile", j::field("schema", &R::schema), j::field("entries", &R::entries));
}
// clang-format on

[[nodiscard]] std::string migration_receipt_file_write_json(const MigrationReceiptFile& receipt);
[[nodiscard]] json::Result<MigrationReceiptFile> migration_receipt_file_read_json(std::string_view text);

}  // namespace launcher_core::migrate

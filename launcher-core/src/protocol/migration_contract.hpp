#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "protocol/install_contract.hpp"

// The records of `migrate_existing`: the request, the report of a run over
// one or more sources, and the report's elements. The client always writes
// the request's object form; the owner reads either form.
namespace launcher_core::protocol {

// The kinds of a migration source. `MigrateExistingRequest::source_kind`
// stays text: an unknown word reads, and the handler refuses it with its own
// message; this table is what the handler looks the word up in
// (`json::from_word<SourceKind>`).
enum class SourceKind { client_data, installed_launcher };

// clang-format off
constexpr auto json_words(json::Tag<SourceKind>) {
  return std::array<std::pair<std::string_view, SourceKind>, 2>{{
      {"client-data", SourceKind::client_data},
      {"installed-launcher", SourceKind::installed_launcher},
  }};
}
// clang-format on

// Params of `migrate_existing`. `source_home` and `source` are exclusive
// routes; with neither the owner discovers the sources itself. The handler
// checks routes, kinds and the dev-only fixture after the read.
struct MigrateExistingRequest {
  std::optional<std::string> source_home;
  std::optional<std::string> source;
  std::optional<std::string> source_kind;
  bool dry_run = false;
  std::optional<DevManifestFixture> manifest_fixture;
  friend bool operator==(const MigrateExistingRequest&, const MigrateExistingRequest&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<MigrateExistingRequest>) {
  namespace j = json;
  using R = MigrateExistingRequest;
  return j::record<R>("MigrateExistingRequest",
      j::field("source_home", &R::source_home),
      j::field("source", &R::source).defaulted(),
      j::field("source_kind", &R::source_kind).defaulted(),
      j::field("dry_run", &R::dry_run).defaulted(),
      j::field("manifest_fixture", &R::manifest_fixture).omitted_when_absent().defaulted());
}
// clang-format on

// An artifact taken over from a source file whose bytes hash to the
// manifest's digest.
struct AdoptedFile {
  std::string artifact;  // relative path in the release manifest
  std::string sha256;
  std::string source;  // path of the source file
  std::uint64_t bytes = 0;
  friend bool operator==(const AdoptedFile&, const AdoptedFile&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<AdoptedFile>) {
  namespace j = json;
  using R = AdoptedFile;
  return j::record<R>("AdoptedFile", j::field("artifact", &R::artifact), j::field("sha256", &R::sha256),
                      j::field("source", &R::source), j::field("bytes", &R::bytes));
}
// clang-format on

// An artifact neither adopted nor fetched; `reason` is free text
// ("fetch failed: ...", "not adopted; would fetch", ...).
struct MissingFile {
  std::string artifact;
  std::string reason;
  friend bool operator==(const MissingFile&, const MissingFile&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<MissingFile>) {
  namespace j = json;
  return j::record<MissingFile>("MissingFile", j::field("artifact", &MissingFile::artifact),
                                j::field("reason", &MissingFile::reason));
}
// clang-format on

// What happened to one manifest, source or artifact during a run.
enum class FetchLogKind {
  metadata,
  adopted,
  fetched,
  fetch_failed,
  missing,
  rejected,
  source_changed,
  source_vanished,
  source_rebound,
  source_tampered,
};

// clang-format off
constexpr auto json_words(json::Tag<FetchLogKind>) {
  using K = FetchLogKind;
  return std::array<std::pair<std::string_view, K>, 10>{{
      {"metadata", K::metadata},
      {"adopted", K::adopted},
      {"fetched", K::fetched},
      {"fetch-failed", K::fetch_failed},
      {"missing", K::missing},
      {"rejected", K::rejected},
      {"source-changed", K::source_changed},
      {"source-vanished", K::source_vanished},
      {"source-rebound", K::source_rebound},
      {"source-tampered", K::source_tampered},
  }};
}
// clang-format on

struct FetchLogEntry {
  // An artifact's URL (empty when none is known), "manifest:<digest>", or
  // "source:<path>[/<options file>]".
  std::string url;
  FetchLogKind kind = FetchLogKind::metadata;
  std::string detail;
  friend bool operator==(const FetchLogEntry&, const FetchLogEntry&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<FetchLogEntry>) {
  namespace j = json;
  return j::record<FetchLogEntry>("FetchLogEntry", j::field("url", &FetchLogEntry::url),
                                  j::field("kind", &FetchLogEntry::kind),
                                  j::field("detail", &FetchLogEntry::detail));
}
// clang-format on

// The statuses a settings step is written with. The field itself is text:
// a receipt stored by another version may carry a word this one does not
// write, and reading it must not fail.
inline constexpr std::string_view kSettingsImported = "imported";
inline constexpr std::string_view kSettingsNotMigrated = "not_migrated";

// The outcome of one settings import. `profile` is the legacy client
// profile a client export names; installed-launcher sources have none.
struct MigrationSettingsStep {
  std::string status;
  std::string detail;
  std::optional<std::string> profile;
  friend bool operator==(const MigrationSettingsStep&, const MigrationSettingsStep&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<MigrationSettingsStep>) {
  namespace j = json;
  using R = MigrationSettingsStep;
  return j::record<R>("MigrationSettingsStep", j::field("status", &R::status), j::field("detail", &R::detail),
                      j::field("profile", &R::profile).omitted_when_absent().defaulted());
}
// clang-format on

// The settings outcome of one game and channel.
struct PerSourceSettings {
  std::string game;
  std::string channel;
  MigrationSettingsStep step;
  friend bool operator==(const PerSourceSettings&, const PerSourceSettings&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<PerSourceSettings>) {
  namespace j = json;
  return j::record<PerSourceSettings>("PerSourceSettings", j::field("game", &PerSourceSettings::game),
                                      j::field("channel", &PerSourceSettings::channel),
                                      j::field("step", &PerSourceSettings::step));
}
// clang-format on

// Payload of `migrate_existing`: the report of one source, or the merged
// reports of several. The initial values are the report of a run with no
// source (every count 0, every flag false, every list empty).
struct MigrateExistingResponse {
  std::uint64_t adoptable_files = 0;
  std::uint64_t bytes_saved = 0;
  std::vector<std::string> migrated;
  bool already_migrated = false;
  bool reverified = false;
  std::string game;
  std::string channel;
  // Present, together, only for a single client-data source migrated now or
  // before.
  std::optional<std::string> destination_digest;
  std::optional<std::uint64_t> destination_generation;
  std::vector<AdoptedFile> adopted;
  std::vector<std::string> fetched;
  std::vector<MissingFile> missing;
  std::optional<MigrationSettingsStep> settings;
  std::vector<PerSourceSettings> settings_results;
  std::vector<std::string> staff_detected;
  std::vector<FetchLogEntry> fetch_log;
  std::uint32_t attempts = 0;
  friend bool operator==(const MigrateExistingResponse&, const MigrateExistingResponse&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<MigrateExistingResponse>) {
  namespace j = json;
  using R = MigrateExistingResponse;
  return j::record<R>("MigrateExistingResponse",
      j::field("adoptable_files", &R::adoptable_files).expecting_name("usize"),
      j::field("bytes_saved", &R::bytes_saved),
      j::field("migrated", &R::migrated),
      j::field("already_migrated", &R::already_migrated),
      j::field("reverified", &R::reverified),
      j::field("game", &R::game).defaulted(),
      j::field("channel", &R::channel).defaulted(),
      j::field("destination_digest", &R::destination_digest).omitted_when_absent().defaulted(),
      j::field("destination_generation", &R::destination_generation).omitted_when_absent().defaulted(),
      j::field("adopted", &R::adopted).defaulted(),
      j::field("fetched", &R::fetched).defaulted(),
      j::field("missing", &R::missing).defaulted(),
      j::field("settings", &R::settings).defaulted(),
      j::field("settings_results", &R::settings_results).defaulted(),
      j::field("staff_detected", &R::staff_detected).defaulted(),
      j::field("fetch_log", &R::fetch_log).defaulted(),
      j::field("attempts", &R::attempts).defaulted());
}
// clang-format on

}  // namespace launcher_core::protocol

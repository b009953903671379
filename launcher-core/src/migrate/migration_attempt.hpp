#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "catalog/platform_bundle.hpp"
#include "install/install_store.hpp"
#include "migrate/legacy_adoption.hpp"
#include "migrate/migration_job.hpp"
#include "migrate/migration_receipt_records.hpp"
#include "protocol/core_error.hpp"
#include "protocol/migration_contract.hpp"

// One attempt at migrating a legacy home: the export read again, the legacy
// files and earlier staged copies adopted (their copies synced, names and
// all, before anything relies on them; when the channel's active generation
// is the release, intact, the legacy files are only hashed, and nothing is
// staged or asked room for), and the attempt ended as a dry
// run, as denied (dev mode without an overlay while something is missing),
// as not migrated (the export cannot be used), or handed to the install
// (migration_install.hpp), which ends it completed or partial. Every ending
// but the dry run's records a receipt entry. The caller (the driver of a
// source, client_data_migration.hpp) has bound the source, holds its guard
// and makes the attempts.
namespace launcher_core::migrate {

// What one attempt works on.
struct MigrationAttempt {
  const install::InstallStore& store;
  const MigrationJob& job;
  const SourceRootBinding& source;
  std::span<const catalog::Artifact> artifacts;  // the platform bundle's, in manifest order
  const DigestIndex& index;
  std::vector<protocol::FetchLogEntry>& log;  // the driver's, kept across attempts; only appended to
  const SettingsImporter& importer;
  std::uint32_t attempt = 1;
};

// Refusals: `Conflict` "migration source root changed under the run (rebind
// refused): {}" when the source's path no longer names the bound directory;
// outside a dry run, the activation record's read error and, before
// anything is staged for a release not installed yet, the install's
// "insufficient disk space for install: need {} bytes, {} available"
// (migration_space.hpp);
// the staging errors (migration_staging.hpp, legacy_adoption.hpp); the
// settings import's and the receipt's errors; the install's
// (migration_install.hpp).
[[nodiscard]] std::expected<protocol::MigrateExistingResponse, protocol::CoreError> run_migration_attempt(
    const MigrationTables& tables, const MigrationAttempt& run);

// Whether what is not adopted can be fetched: through an overlay directory,
// or in production.
[[nodiscard]] bool artifacts_fetchable(const MigrationJob& job);

// The receipt entry of an attempt's release that did not complete, with
// these lists.
[[nodiscard]] MigrationReceiptEntry unfinished_receipt_entry(const MigrationAttempt& run,
                                                             std::vector<protocol::AdoptedFile> adopted,
                                                             std::vector<StagedCopy> staged,
                                                             std::vector<protocol::MissingFile> missing,
                                                             std::optional<protocol::MigrationSettingsStep> settings);

// Commits `entry` as the receipt entry of the attempt's target, stamped
// with the clock's time (migration_receipt_upsert).
[[nodiscard]] std::expected<void, protocol::CoreError> record_attempt(const MigrationTables& tables,
                                                                      const MigrationAttempt& run,
                                                                      MigrationReceiptEntry entry);

// The answer of every ending but the completed one: no destination, nothing
// migrated, `reverified` false, one settings result exactly when `settings`
// is given, and a copy of the log.
[[nodiscard]] protocol::MigrateExistingResponse build_migration_response(
    std::string_view game, std::string_view channel, std::uint64_t adoptable_files, std::uint64_t bytes_saved,
    std::vector<protocol::AdoptedFile> adopted, std::vector<std::string> fetched,
    std::vector<protocol::MissingFile> missing, std::optional<protocol::MigrationSettingsStep> settings,
    const std::vector<protocol::FetchLogEntry>& log, std::uint32_t attempt);

// A dry run's missing artifacts: "not adopted; would fetch" when artifacts
// would be fetched, else "not adopted; artifact access denied (dev, no
// overlay)".
[[nodiscard]] std::vector<protocol::MissingFile> dry_run_missing_files(std::span<const std::size_t> missing,
                                                                       std::span<const catalog::Artifact> artifacts,
                                                                       bool would_fetch);

// The denied ending's missing artifacts, "artifact access denied (dev, no
// overlay)", each logged "missing" with its URL first.
[[nodiscard]] std::vector<protocol::MissingFile> denied_missing_files(std::span<const std::size_t> missing,
                                                                      std::span<const catalog::Artifact> artifacts,
                                                                      std::vector<protocol::FetchLogEntry>& log);

}  // namespace launcher_core::migrate

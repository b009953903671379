/*
 * Carries out one attempt at migrating a legacy home and chooses how it ends. The source root is
 * checked before and after the export is read; leftover copies are reclaimed, and room is checked
 * and staging bound only when the release is not already installed intact. Legacy files are then
 * adopted, followed by copies an earlier attempt staged, and staging is synced. The attempt then
 * ends as a dry run, as denied, as not migrated, or through the install hand-off. The helpers that
 * build receipt entries and responses are shared with those other endings.
 */
#include "migrate/migration_attempt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "migrate/migration_destination.hpp"
#include "migrate/migration_install.hpp"
#include "migrate/migration_receipt.hpp"
#include "migrate/migration_space.hpp"
#include "migrate/migration_staging.hpp"
#include "migrate/settings_import.hpp"

namespace launcher_core::migrate {
namespace {

using protocol::CoreError;
using protocol::FetchLogEntry;
using protocol::FetchLogKind;
using protocol::MigrateExistingResponse;
using protocol::MissingFile;
using Answer = std::expected<MigrateExistingResponse, CoreError>;

// Shared by the dry run's reason and the denied ending, so both read the same; the dry run
// prefixes it with "not adopted; ".
constexpr std::string_view kDeniedReason = "artifact access denied (dev, no overlay)";

// The export cannot be used: every artifact is missing for its reason, and
// nothing is adopted or staged.
Answer not_migrated_ending(const MigrationTables& tables, const MigrationAttempt& run, const std::string& detail) {
  const MigrationTarget& target = run.job.target;
  std::vector<MissingFile> missing;
  for (const catalog::Artifact& artifact : run.artifacts) missing.push_back({artifact.name, detail});
  const protocol::MigrationSettingsStep step = not_migrated_step(detail);
  if (!run.job.dry_run) {
    // The receipt gets empty adopted and staged lists, since nothing was looked at before the
    // export failed.
    if (auto recorded = record_attempt(tables, run, unfinished_receipt_entry(run, {}, {}, missing, step)); !recorded) {
      return std::unexpected(std::move(recorded.error()));
    }
  }
  // The log grows only after the receipt was recorded, so a failed record returns with the
  // driver's log untouched.
  for (const catalog::Artifact& artifact : run.artifacts) {
    run.log.push_back({artifact.url, FetchLogKind::missing, detail});
  }
  return build_migration_response(target.game, target.channel, 0, 0, {}, {}, std::move(missing), step, run.log,
                                  run.attempt);
}

// The dry run neither imports settings nor records a receipt; `adoption.adopted` is moved into the
// answer.
Answer dry_run_ending(const MigrationAttempt& run, const MigrationExport& exported, Adoption& adoption,
                      const AdoptionTotals& totals, bool would_fetch) {
  auto missing = dry_run_missing_files(totals.missing, run.artifacts, would_fetch);
  // missing[k] belongs to totals.missing[k], because dry_run_missing_files yields one entry per
  // index, in order.
  for (std::size_t k = 0; k < missing.size(); ++k) {
    run.log.push_back({run.artifacts[totals.missing[k]].url, FetchLogKind::missing, missing[k].reason});
  }
  // The settings are not imported in a dry run; only their absence is told.
  std::optional<protocol::MigrationSettingsStep> settings;
  // When the export has settings, `settings` stays empty, so the answer carries no settings result
  // at all.
  if (exported.settings.empty()) {
    settings = settings_step(protocol::kSettingsNotMigrated, "export carries no settings", exported.profile);
  }
  return build_migration_response(run.job.target.game, run.job.target.channel, totals.adoptable_files,
                                  totals.bytes_saved, std::move(adoption.adopted), {}, std::move(missing),
                                  std::move(settings), run.log, run.attempt);
}

// Dev mode without an overlay cannot fetch what is missing, so nothing is
// installed; the settings are still imported and the staged copies kept.
Answer denied_ending(const MigrationTables& tables, const MigrationAttempt& run, const MigrationExport& exported,
                     Adoption& adoption, const AdoptionTotals& totals) {
  // Each missing URL is logged before the importer runs, so an import failure still leaves those
  // log entries behind.
  auto missing = denied_missing_files(totals.missing, run.artifacts, run.log);
  auto step = run.importer(exported);
  if (!step) return std::unexpected(std::move(step.error()));
  // `adoption.adopted` is an lvalue here, so the receipt entry takes a copy of it. That lets the
  // answer below move the original.
  if (auto recorded =
          record_attempt(tables, run, unfinished_receipt_entry(run, adoption.adopted, adoption.staged, missing, *step));
      !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  return build_migration_response(run.job.target.game, run.job.target.channel, totals.adoptable_files,
                                  totals.bytes_saved, std::move(adoption.adopted), {}, std::move(missing),
                                  std::move(*step), run.log, run.attempt);
}

}  // namespace

// An overlay makes artifacts fetchable in any mode. Dev mode without an overlay is the only case
// that yields false.
bool artifacts_fetchable(const MigrationJob& job) {
  return job.artifact_overlay.has_value() || job.mode == OwnerMode::production;
}

MigrationReceiptEntry unfinished_receipt_entry(const MigrationAttempt& run, std::vector<protocol::AdoptedFile> adopted,
                                               std::vector<StagedCopy> staged, std::vector<MissingFile> missing,
                                               std::optional<protocol::MigrationSettingsStep> settings) {
  MigrationReceiptEntry entry;
  entry.manifest_digest = run.job.manifest.digest;
  entry.release_sequence = run.job.manifest.manifest.release_sequence;
  entry.adopted = std::move(adopted);
  entry.staged = std::move(staged);
  entry.missing = std::move(missing);
  entry.settings = std::move(settings);
  // Always false here; only the completed ending records another value.
  entry.completed = false;
  return entry;
}

std::expected<void, CoreError> record_attempt(const MigrationTables& tables, const MigrationAttempt& run,
                                              MigrationReceiptEntry entry) {
  // A clock before the epoch is clamped to 0 before the unsigned cast, e.g. -5 becomes 0 rather
  // than wrapping to a huge stamp.
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(tables.services.clock.unix_seconds(), 0));
  return migration_receipt_upsert(tables.services.files, run.job.data_root, run.job.target, std::move(entry), now);
}

MigrateExistingResponse build_migration_response(std::string_view game, std::string_view channel,
                                                 std::uint64_t adoptable_files, std::uint64_t bytes_saved,
                                                 std::vector<protocol::AdoptedFile> adopted,
                                                 std::vector<std::string> fetched, std::vector<MissingFile> missing,
                                                 std::optional<protocol::MigrationSettingsStep> settings,
                                                 const std::vector<FetchLogEntry>& log, std::uint32_t attempt) {
  MigrateExistingResponse response;
  response.adoptable_files = adoptable_files;
  response.bytes_saved = bytes_saved;
  response.game = std::string(game);
  response.channel = std::string(channel);
  response.adopted = std::move(adopted);
  response.fetched = std::move(fetched);
  response.missing = std::move(missing);
  // Exactly one settings result when settings are given, labelled with this target's game and
  // channel.
  if (settings) response.settings_results.push_back({std::string(game), std::string(channel), *settings});
  response.settings = std::move(settings);
  // A copy, because the driver keeps its log across attempts and goes on appending to it.
  response.fetch_log = log;
  response.attempts = attempt;
  return response;
}

std::vector<MissingFile> dry_run_missing_files(std::span<const std::size_t> missing,
                                               std::span<const catalog::Artifact> artifacts, bool would_fetch) {
  // Built once and shared by every entry, e.g. "not adopted; artifact access denied (dev, no
  // overlay)" when nothing would fetch.
  const std::string reason =
      would_fetch ? std::string("not adopted; would fetch") : fmt::format("not adopted; {}", kDeniedReason);
  std::vector<MissingFile> files;
  for (std::size_t i : missing) files.push_back({artifacts[i].name, reason});
  return files;
}

std::vector<MissingFile> denied_missing_files(std::span<const std::size_t> missing,
                                              std::span<const catalog::Artifact> artifacts,
                                              std::vector<FetchLogEntry>& log) {
  std::vector<MissingFile> files;
  for (std::size_t i : missing) {
    // The log entry goes in before the file entry, in the order of `missing`.
    log.push_back({artifacts[i].url, FetchLogKind::missing, std::string(kDeniedReason)});
    files.push_back({artifacts[i].name, std::string(kDeniedReason)});
  }
  return files;
}

Answer run_migration_attempt(const MigrationTables& tables, const MigrationAttempt& run) {
  const MigrationJob& job = run.job;
  const std::string& game = job.target.game;
  const std::string& channel = job.target.channel;
  // A rebound root is returned as its own `Conflict` error, not turned into a not-migrated ending.
  if (auto bound = source_root_still_bound(run.source); !bound) return std::unexpected(std::move(bound.error()));
  auto exported = migration_export_for_source(run.source, game, channel);
  // An unreadable or unusable export is not an error of the attempt: it becomes the not-migrated
  // ending, carrying the export's detail.
  if (!exported) return not_migrated_ending(tables, run, exported.error().detail);
  // Checked again so that the export just read is known to come from the directory that was bound.
  if (auto bound = source_root_still_bound(run.source); !bound) return std::unexpected(std::move(bound.error()));

  std::optional<cap_dir::CapDir> staging;  // none: the legacy files are only hashed
  if (!job.dry_run) {
    // What runs cut short while they copied left would count against the
    // room this one needs.
    (void)reclaim_incoming_copies(tables.services.files, job.data_root);
    // A run cut short between its install and its receipt left the release
    // in place: its install answers up to date and takes nothing, so
    // nothing is copied for it and no room asked for.
    auto installed = release_installed_intact(run.store, game, channel, job.manifest.digest, run.artifacts);
    // When the release is intact, `staging` stays empty, so `copies` is null and the legacy files
    // are only hashed.
    if (!installed) return std::unexpected(std::move(installed.error()));
    if (!*installed) {
      // Room is checked before staging is bound, so a refusal leaves no staging directory behind.
      if (auto room = check_migration_space(tables, run, exported->artifacts); !room) {
        return std::unexpected(std::move(room.error()));
      }
      auto bound = migration_staging_bind(tables.services.files, job.data_root, game, channel, job.manifest.digest);
      if (!bound) return std::unexpected(std::move(bound.error()));
      staging.emplace(std::move(*bound));
    }
  }
  Adoption adoption;
  // Null in a dry run and for a release already installed.
  const cap_dir::CapDir* copies = staging ? &*staging : nullptr;
  if (auto adopted =
          adopt_legacy_files(adoption, exported->artifacts, run.artifacts, run.index, run.source, copies, run.log);
      !adopted) {
    return std::unexpected(std::move(adopted.error()));
  }
  // Copies an earlier attempt staged can only be reused when staging was bound this time.
  if (staging) {
    const auto previous =
        receipt_staged_sources(tables.services.files, job.data_root, game, channel, job.manifest.digest);
    adopt_staged_copies(adoption, run.artifacts, *staging, previous, run.source, run.log);
    // Synced before any ending relies on the copies or the receipt names them.
    if (auto synced = migration_staging_sync(*staging); !synced) return std::unexpected(std::move(synced.error()));
  }
  const AdoptionTotals totals = adoption_totals(adoption, run.artifacts.size());
  const bool would_fetch = artifacts_fetchable(job);

  if (job.dry_run) return dry_run_ending(run, *exported, adoption, totals, would_fetch);
  // Denied only when something is missing: if everything was adopted, dev mode without an overlay
  // still reaches the install.
  if (!would_fetch && !totals.missing.empty()) return denied_ending(tables, run, *exported, adoption, totals);
  // `copies` may be null here, when the release was already installed intact.
  return migration_install_handoff(tables, run, *exported, adoption, totals, copies);
}

}  // namespace launcher_core::migrate

/*
 * Migrates one legacy client home for a single game and channel into a response. It refuses a
 * running game first, then binds the source root and, outside a dry run, takes the quiescence
 * guard. A receipt entry marked completed for the same digest, whose destination still verifies,
 * is answered by already_migrated without reading the home. Otherwise the platform bundle must
 * pass the install limits. Then run_migration_attempts drives run_migration_attempt, retrying at
 * once only on errors that is_mid_copy_race accepts.
 */
#include "migrate/client_data_migration.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "install/install_admission.hpp"
#include "log/log.hpp"
#include "migrate/legacy_adoption.hpp"
#include "migrate/migrate_log.hpp"
#include "migrate/migration_attempt.hpp"
#include "migrate/migration_destination.hpp"
#include "migrate/migration_receipt.hpp"
#include "migrate/migration_staging.hpp"
#include "migrate/quiescence_guard.hpp"

namespace launcher_core::migrate {
namespace {

using protocol::CoreError;
using protocol::FetchLogEntry;
using protocol::MigrateExistingResponse;

// Cap on attempts. A third mid-copy race becomes the never-quiescent Conflict instead of another
// retry.
constexpr std::uint32_t kMigrationAttempts = 3;

// Builds the whole response from the receipt entry, and is called only after
// destination_generation_intact confirmed the recorded generation, hence reverified.
// adoptable_files counts the recorded adopted files and bytes_saved sums their sizes: files of 10
// and 32 bytes give 2 and 42.
MigrateExistingResponse already_migrated(const MigrationJob& job, const MigrationReceiptEntry& entry,
                                         std::vector<FetchLogEntry> log) {
  MigrateExistingResponse response;
  response.destination_generation = entry.destination_generation;
  response.destination_digest = job.manifest.digest;
  response.migrated = {job.target.label};
  response.game = job.target.game;
  response.channel = job.target.channel;
  response.adopted = entry.adopted;
  response.fetched = entry.fetched;
  response.missing = entry.missing;
  response.settings = entry.settings;
  // A per-game settings result is reported only when the receipt recorded a settings outcome.
  if (entry.settings) response.settings_results.push_back({job.target.game, job.target.channel, *entry.settings});
  response.fetch_log = std::move(log);
  response.adoptable_files = entry.adopted.size();
  for (const auto& adopted : entry.adopted) response.bytes_saved += adopted.bytes;
  response.attempts = 1;
  response.already_migrated = true;
  response.reverified = true;
  return response;
}

}  // namespace

// The test rests on VerificationMismatch or on substrings of the Io text. Rewording either message
// where it is raised turns a retryable race into a final error.
bool is_mid_copy_race(const CoreError& error) {
  if (error.is<CoreError::VerificationMismatch>()) return true;
  const auto* io = error.get_if<CoreError::Io>();
  return io != nullptr && (io->text.find("migration source changed mid-copy") != std::string::npos ||
                           io->text.find("migration legacy source vanished") != std::string::npos);
}

std::expected<MigrateExistingResponse, CoreError> run_migration_attempts(std::string_view game,
                                                                         std::string_view channel,
                                                                         const AttemptRunner& attempt) {
  // There is no loop condition because each pass returns or warns and continues. Trace: attempts 1
  // and 2 race and warn with 2 and then 1 left; attempt 3 races and returns the Conflict naming 3
  // attempts and the last error.
  for (std::uint32_t n = 1;; ++n) {
    auto answer = attempt(n);
    // Success, and any error that is not a race, pass through unchanged.
    if (answer || !is_mid_copy_race(answer.error())) return answer;
    if (n == kMigrationAttempts) {
      return std::unexpected(CoreError::Conflict{fmt::format(
          "migration source for {}/{} never quiescent after {} attempts (mid-copy change); refusing rather than "
          "adopting torn bytes (last error: {})",
          game, channel, n, answer.error().display())});
    }
    log::warn(kMigrateLogTarget,
              fmt::format("migration attempt {} hit a mid-copy race; retrying ({} left)", n, kMigrationAttempts - n));
  }
}

std::expected<MigrateExistingResponse, CoreError> migrate_source(const MigrationTables& tables,
                                                                 const install::InstallStore& store,
                                                                 const MigrationJob& job,
                                                                 const SettingsImporter& importer) {
  const std::string& game = job.target.game;
  const std::string& channel = job.target.channel;
  const std::string& digest = job.manifest.digest;
  const std::uint64_t sequence = job.manifest.manifest.release_sequence;
  // The fetch log opens with the manifest metadata entry, which every later path carries.
  std::vector<FetchLogEntry> log{
      {fmt::format("manifest:{}", digest), protocol::FetchLogKind::metadata,
       fmt::format("manifest verified for {}/{} release_sequence={}", game, channel, sequence)}};
  log::info(kMigrateLogTarget,
            fmt::format("migration_metadata game={} channel={} digest={} seq={}", game, channel, digest, sequence));

  // This is checked before the home is bound, so a running game is refused without opening any of
  // its files.
  if (std::find(job.live_games.begin(), job.live_games.end(), game) != job.live_games.end()) {
    return std::unexpected(CoreError::Conflict{
        fmt::format("migration refused: live supervised instance(s) of '{}' are running; stop them first", game)});
  }
  auto source = migration_source_root_bind(tables.services.files, job.target.source, job.opened);
  if (!source) return std::unexpected(std::move(source.error()));
  // Declared after the binding, so it is released first.
  std::optional<QuiescenceGuard> guard;
  // A dry run takes no guard, so it reads the home without excluding the legacy client.
  if (!job.dry_run) {
    auto taken = migration_quiescence_guard(*source, tables.running);
    if (!taken) return std::unexpected(std::move(taken.error()));
    guard.emplace(std::move(*taken));
  }

  auto receipt = migration_receipt_load(tables.services.files, job.data_root);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  // Reuse needs a completed entry, the same manifest digest and a recorded generation; lacking any
  // of them, a full run follows.
  const auto recorded = receipt->entries.find(migration_receipt_key(game, channel));
  if (recorded != receipt->entries.end() && recorded->second.completed && recorded->second.manifest_digest == digest &&
      recorded->second.destination_generation) {
    const std::uint64_t generation = *recorded->second.destination_generation;
    auto intact = destination_generation_intact(store, game, channel, digest, generation);
    // An error while checking is returned, unlike a failed check, which falls through to repair.
    if (!intact) return std::unexpected(std::move(intact.error()));
    if (*intact) {
      // Outside a dry run, leftover staging is then removed and the result of that removal is
      // discarded, so a failed cleanup cannot change the reverified answer.
      log::info(kMigrateLogTarget,
                fmt::format("migration already migrated {}/{} generation={} (reverified)", game, channel, generation));
      // A completed release needs no staged copies; what a run stopped
      // before removing goes now.
      if (!job.dry_run) (void)migration_staging_remove(tables.services.files, job.data_root, game, channel, digest);
      return already_migrated(job, recorded->second, std::move(log));
    }
    // There is no return here: control falls through to the attempts, which rebuild the
    // destination.
    log::warn(kMigrateLogTarget, "migration receipt complete but destination failed re-verification; repairing");
  }

  auto bundle = migration_platform_bundle(job.manifest.manifest);
  if (!bundle) return std::unexpected(std::move(bundle.error()));
  // A release the install would refuse is refused before anything of the
  // home is read or staged for it, a dry run alike, in the install's words.
  if (auto admitted = install::check_install_limits(bundle->artifacts); !admitted) {
    return std::unexpected(std::move(admitted.error()));
  }
  // The index is built once and shared by reference with every attempt through the lambda.
  const DigestIndex index = artifact_digest_index(bundle->artifacts);
  return run_migration_attempts(game, channel, [&](std::uint32_t attempt) {
    return run_migration_attempt(
        tables, MigrationAttempt{store, job, *source, bundle->artifacts, index, log, importer, attempt});
  });
}

}  // namespace launcher_core::migrate

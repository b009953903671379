/*
 * Runs the install step of one migration. It chooses a transport for artifacts not already held
 * and wraps the adopted copies, the staging directory and that transport in a
 * MigrationArtifactSource. It then installs exactly the verified release. On success the new
 * generation is re-checked, the importer runs, a completed receipt entry is recorded and the
 * staging copies are removed. When only fetches failed, a partial receipt lists the missing files.
 * Any other failure returns the install error after logging every fetch entry. `run.log` collects
 * entries across all of these paths, and `adoption`'s lists are moved into the response.
 */
#include "migrate/migration_install.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "async/scoped_worker.hpp"
#include "install/activation_store.hpp"
#include "install/install_update_operation.hpp"
#include "install/release_fetcher.hpp"
#include "log/log.hpp"
#include "migrate/migrate_log.hpp"
#include "migrate/migration_artifact_source.hpp"
#include "migrate/migration_destination.hpp"
#include "migrate/migration_staging.hpp"

namespace launcher_core::migrate {
namespace {

using protocol::CoreError;
using protocol::FetchLogEntry;
using protocol::FetchLogKind;
using protocol::MigrateExistingResponse;
using protocol::MissingFile;
using Answer = std::expected<MigrateExistingResponse, CoreError>;

struct Destination {
  std::string digest;
  std::uint64_t generation = 0;
};

std::expected<MigrationTransport, CoreError> choose_transport(const MigrationTables& tables, const MigrationJob& job) {
  // An artifact overlay wins even in dev mode. Dev mode without one gets a transport that denies
  // fetching, and only production builds a real fetcher from the manifest.
  if (job.artifact_overlay) return network::OverlayArtifactSource(tables.services.files, *job.artifact_overlay);
  if (job.mode == OwnerMode::dev) return DeniedTransport{};
  auto fetcher = install::release_artifact_fetcher(job.manifest.manifest, tables.http);
  if (!fetcher) return std::unexpected(std::move(fetcher.error()));
  return std::move(*fetcher);
}

void append(std::vector<FetchLogEntry>& log, const std::vector<FetchLogEntry>& entries, bool served_only) {
  for (const FetchLogEntry& entry : entries) {
    // With `served_only`, only fetched and adopted entries are kept; otherwise every entry is
    // copied.
    if (served_only && entry.kind != FetchLogKind::fetched && entry.kind != FetchLogKind::adopted) continue;
    log.push_back(entry);
  }
}

// What the install left as the channel's release: what it committed, or,
// when it found the release installed already, the active generation.
std::expected<Destination, CoreError> destination_of(const install::InstallStore& store, const MigrationJob& job,
                                                     const install::InstallOutcome& outcome) {
  // A fresh install names its own commit. An up-to-date answer means nothing was committed, so the
  // active generation is read instead, and its absence is an I/O failure.
  if (!outcome.up_to_date) return Destination{outcome.installed, outcome.generation};
  auto record = install::install_read_activation_locked(store, job.target.game, job.target.channel);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!record->active) return protocol::io_failure("migration reported up-to-date with no active generation");
  return Destination{record->active->digest, record->active->generation};
}

Answer completed(const MigrationTables& tables, const MigrationAttempt& run, const MigrationExport& exported,
                 Adoption& adoption, const AdoptionTotals& totals, const MigrationArtifactSource& source,
                 const install::InstallOutcome& outcome, const install::StagedIdentities& installed) {
  const MigrationJob& job = run.job;
  const std::string& game = job.target.game;
  const std::string& channel = job.target.channel;
  auto destination = destination_of(run.store, job, outcome);
  if (!destination) return std::unexpected(std::move(destination.error()));
  // What the install hashed as it staged, and what it took ready, is read
  // again only if it changed since.
  auto intact =
      destination_generation_intact(run.store, game, channel, destination->digest, destination->generation, &installed);
  if (!intact) return std::unexpected(std::move(intact.error()));
  // A generation that no longer matches means a served file changed after it was hashed; the
  // migration fails with no receipt and no import.
  if (!*intact) {
    return protocol::io_failure(
        fmt::format("migration source changed mid-copy: destination failed post-commit "
                    "re-verification for {}/{}",
                    game, channel));
  }
  // The importer runs only once the generation checks out. Its failure returns before any receipt
  // is written.
  auto step = run.importer(exported);
  if (!step) return std::unexpected(std::move(step.error()));
  std::vector<std::string> fetched = fetched_artifact_names(run.artifacts, source.fetched_urls_snapshot());
  append(run.log, source.fetch_log_snapshot(), /*served_only=*/true);

  // Starts from the shared unfinished entry with no missing files, then records the generation,
  // the fetched names and completion.
  MigrationReceiptEntry entry = unfinished_receipt_entry(run, adoption.adopted, adoption.staged, {}, *step);
  entry.destination_generation = destination->generation;
  entry.fetched = fetched;
  entry.completed = true;
  // The receipt is written before the staging directory is removed, so a failed write still leaves
  // the staged copies in place.
  if (auto recorded = record_attempt(tables, run, std::move(entry)); !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  // The installed generation holds every byte now; a removal that fails
  // leaves the copies to the next run's short cut, which removes them.
  (void)migration_staging_remove(tables.services.files, job.data_root, game, channel, job.manifest.digest);
  log::info(kMigrateLogTarget,
            fmt::format("migration complete {}/{} digest={} generation={} adopted={} fetched={}", game, channel,
                        destination->digest, destination->generation, adoption.adopted.size(), fetched.size()));

  MigrateExistingResponse response =
      build_migration_response(game, channel, totals.adoptable_files, totals.bytes_saved, std::move(adoption.adopted),
                               std::move(fetched), {}, std::move(*step), run.log, run.attempt);
  response.destination_digest = std::move(destination->digest);
  response.destination_generation = destination->generation;
  // Only a completed target reports itself as migrated and re-verified.
  response.migrated = {job.target.label};
  response.reverified = true;
  return response;
}

// Some artifact could not be fetched: what was had stays (staged, or
// installed nowhere), and the receipt says what is missing.
Answer partial(const MigrationTables& tables, const MigrationAttempt& run, const MigrationExport& exported,
               Adoption& adoption, const AdoptionTotals& totals, const std::vector<FetchLogEntry>& served,
               const std::vector<std::string>& fetched_urls, const CoreError& error) {
  const std::string reason = fmt::format("fetch failed: {}", error.display());
  // An artifact is missing when it is neither adopted (matched by name) nor fetched (matched by
  // URL). With a adopted and b fetched out of a, b, c, only c is listed and logged as missing,
  // with the fetch error as its reason.
  std::vector<MissingFile> missing;
  for (const catalog::Artifact& artifact : run.artifacts) {
    const bool adopted = std::any_of(adoption.adopted.begin(), adoption.adopted.end(),
                                     [&](const protocol::AdoptedFile& file) { return file.artifact == artifact.name; });
    const bool fetched = std::find(fetched_urls.begin(), fetched_urls.end(), artifact.url) != fetched_urls.end();
    if (adopted || fetched) continue;
    missing.push_back({artifact.name, reason});
    run.log.push_back({artifact.url, FetchLogKind::missing, reason});
  }
  auto step = run.importer(exported);
  if (!step) return std::unexpected(std::move(step.error()));
  MigrationReceiptEntry entry = unfinished_receipt_entry(run, adoption.adopted, adoption.staged, missing, *step);
  entry.fetched = fetched_urls;
  if (auto recorded = record_attempt(tables, run, std::move(entry)); !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  // Served entries are appended after the missing ones, so the log lists the failures first.
  append(run.log, served, /*served_only=*/true);
  return build_migration_response(run.job.target.game, run.job.target.channel, totals.adoptable_files,
                                  totals.bytes_saved, std::move(adoption.adopted),
                                  fetched_artifact_names(run.artifacts, fetched_urls), std::move(missing),
                                  std::move(*step), run.log, run.attempt);
}

}  // namespace

install::InstallResult<install::InstallOutcome> run_migration_install(
    const MigrationTables& tables, const install::InstallStore& store, const trust::VerifiedManifest& verified,
    const network::ArtifactSource& source, const install::ReadyArtifacts* ready,
    std::shared_ptr<install::StagedIdentities> staged) {
  const std::string operation_id = "migrate-" + platform::uuid_hyphenated(tables.services.random.uuid_v4());
  // A clock reading before the epoch is clamped to 0 rather than wrapping when cast to unsigned.
  const auto started_at = static_cast<std::uint64_t>(std::max<std::int64_t>(tables.services.clock.unix_seconds(), 0));
  // Exactly this release: its digest is the version asked for.
  install::InstallOptions options = install::install_options_new(operation_id, verified.digest, started_at);
  options.free_space = tables.free_space;
  options.ready = ready;
  // The install fills these identities as it stages; `completed` later reads them to skip
  // re-hashing unchanged files.
  options.staged_identities = std::move(staged);
  const InstallWork work = [&]() { return install::install_update_operation(store, verified, source, options); };
  // An injected worker takes precedence. Otherwise the work runs on a scoped worker, whose own
  // failure becomes an I/O failure.
  if (tables.install_worker) return tables.install_worker(work);
  using Outcome = install::InstallResult<install::InstallOutcome>;
  return async::run_scoped<Outcome>(
      kMigrationWorker, [&]() -> asio::awaitable<Outcome> { co_return work(); }, protocol::io_failure);
}

Answer migration_install_handoff(const MigrationTables& tables, const MigrationAttempt& run,
                                 const MigrationExport& exported, Adoption& adoption, const AdoptionTotals& totals,
                                 const cap_dir::CapDir* staging) {
  auto transport = choose_transport(tables, run.job);
  // A transport that cannot be built fails the migration before anything is installed or recorded.
  if (!transport) return std::unexpected(std::move(transport.error()));
  const MigrationArtifactSource source(served_copies(adoption, run.artifacts), staging, run.source,
                                       std::move(*transport));
  const auto installed = std::make_shared<install::StagedIdentities>();
  // The same source serves as both the artifact source and the ready-artifact table, so adopted
  // and staged copies are taken without fetching.
  auto outcome = run_migration_install(tables, run.store, run.job.manifest, source, &source, installed);
  if (outcome) return completed(tables, run, exported, adoption, totals, source, *outcome, *installed);

  const std::vector<FetchLogEntry> log = source.fetch_log_snapshot();
  // A source that changed or vanished, a verification mismatch, or a failure with no failed fetch
  // is a hard error carrying the full log. Only a pure fetch failure yields a partial result.
  if (any_source_changed_or_vanished(log) || outcome.error().is<CoreError::VerificationMismatch>() ||
      !any_fetch_failed(log)) {
    append(run.log, log, /*served_only=*/false);
    return std::unexpected(std::move(outcome.error()));
  }
  return partial(tables, run, exported, adoption, totals, log, source.fetched_urls_snapshot(), outcome.error());
}

}  // namespace launcher_core::migrate

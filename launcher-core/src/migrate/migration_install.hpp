#pragma once
#include <expected>
#include <memory>

#include "async/worker_texts.hpp"
#include "cap_dir/cap_dir.hpp"
#include "install/install_options.hpp"
#include "install/install_store.hpp"
#include "install/ready_artifacts.hpp"
#include "install/staged_identities.hpp"
#include "migrate/legacy_adoption.hpp"
#include "migrate/migration_attempt.hpp"
#include "migrate/migration_export.hpp"
#include "migrate/migration_job.hpp"
#include "network/chunk_sink.hpp"
#include "protocol/core_error.hpp"
#include "protocol/migration_contract.hpp"
#include "trust/verified_manifest.hpp"

// The install of a migrated release and what it comes to. The release is
// installed by the same install transaction as `install_update`
// (install_update_operation: one generation, its completion record, the
// activation), with the migration's artifact source
// (migration_artifact_source.hpp) in place of the download: adopted
// artifacts are their staged copies, moved into the install's staging as
// they are, the rest come from the overlay, the guarded download, or
// nowhere (dev mode without an overlay).
namespace launcher_core::migrate {

// How the install's worker run that gave no outcome is worded.
inline constexpr async::WorkerTexts kMigrationWorker{"migration runtime failed: ", "migration worker thread failed"};

// Runs the install of `verified` on a scoped worker of its own
// (async/scoped_worker.hpp; the tables' worker in its place when they
// bring one) and waits for it. The run has an operation id of its own,
// "migrate-" and a new UUID, which no registry knows (`cancel_operation`
// does not reach it), a cancel flag nobody sets, and the clock's time as
// its start; it takes what `ready` holds by a move, and records the
// identities of what it staged in `staged` (each when given). The
// install's outcome or error comes back unchanged; a worker run that gives
// none is `Io` in the words of kMigrationWorker.
[[nodiscard]] install::InstallResult<install::InstallOutcome> run_migration_install(
    const MigrationTables& tables, const install::InstallStore& store, const trust::VerifiedManifest& verified,
    const network::ArtifactSource& source, const install::ReadyArtifacts* ready = nullptr,
    std::shared_ptr<install::StagedIdentities> staged = nullptr);

// The ending of an attempt that installs (`exported` is the export it read,
// `staging` its staging directory, none when nothing was copied because the
// release is installed already, the adoption already totalled):
// - the install succeeds: its release (or, when it was installed already,
//   the channel's active generation: none is `Io` "migration reported
//   up-to-date with no active generation") must still verify, a file the
//   install staged itself read again only if it changed since (else `Io`
//   "migration source changed mid-copy: destination failed post-commit
//   re-verification for {game}/{channel}", which the driver tries again),
//   the settings are imported, the receipt entry is committed as completed,
//   the release's staging is removed and the answer is completed;
// - it fails after a source changed or vanished, or with
//   `VerificationMismatch`: every entry of the install's log joins the
//   attempt's and the error ends the attempt (the driver tries again);
// - it fails after a fetch failed: the partial ending (every artifact
//   neither adopted nor fetched missing for "fetch failed: {error}", the
//   settings imported, the receipt entry committed unfinished);
// - otherwise the error ends the attempt.
// The transport is the job's overlay, else nothing in dev mode, else the
// guarded download (release_fetcher.hpp), whose construction error ends the
// attempt.
[[nodiscard]] std::expected<protocol::MigrateExistingResponse, protocol::CoreError> migration_install_handoff(
    const MigrationTables& tables, const MigrationAttempt& run, const MigrationExport& exported, Adoption& adoption,
    const AdoptionTotals& totals, const cap_dir::CapDir* staging);

}  // namespace launcher_core::migrate

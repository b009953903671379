#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "install/install_store.hpp"
#include "migrate/migration_job.hpp"
#include "protocol/core_error.hpp"
#include "protocol/migration_contract.hpp"

// The migration of one legacy client home: refused while the game runs
// under supervision, the home bound and (outside a dry run) guarded against
// the legacy client for the whole run, skipped when the receipt says this
// release was migrated already and the installed files still verify, and
// otherwise run attempt by attempt, again at once when an attempt met a
// source that changed while it was copied, three attempts in all.
namespace launcher_core::migrate {

// Refusals: `Conflict` "migration refused: live supervised instance(s) of
// '{}' are running; stop them first" (nothing of the home opened yet); the
// binding's and the guard's (source_root_binding.hpp, quiescence_guard.hpp);
// the receipt's; `InvalidArgument` "manifest has no bundle for the current
// platform"; the install's refusal of a release beyond its limits
// (install::check_install_limits; a dry run too, before anything of the
// home is read); an attempt's error; `Conflict` "migration source for
// {}/{} never quiescent after {} attempts (mid-copy change); refusing
// rather than adopting torn bytes (last error: {})". The guard, then the
// binding, are released before it returns, whatever the outcome.
[[nodiscard]] std::expected<protocol::MigrateExistingResponse, protocol::CoreError> migrate_source(
    const MigrationTables& tables, const install::InstallStore& store, const MigrationJob& job,
    const SettingsImporter& importer);

// An attempt that may succeed when made again at once: a
// `VerificationMismatch`, or an `Io` error saying "migration source changed
// mid-copy" or "migration legacy source vanished".
[[nodiscard]] bool is_mid_copy_race(const protocol::CoreError& error);

using AttemptRunner =
    std::function<std::expected<protocol::MigrateExistingResponse, protocol::CoreError>(std::uint32_t attempt)>;

// Runs attempts 1, 2 and 3 until one succeeds or fails otherwise than by a
// mid-copy race; a race before the third is logged (a warning) and tried
// again at once, the third ends in the never-quiescent `Conflict`.
[[nodiscard]] std::expected<protocol::MigrateExistingResponse, protocol::CoreError> run_migration_attempts(
    std::string_view game, std::string_view channel, const AttemptRunner& attempt);

}  // namespace launcher_core::migrate

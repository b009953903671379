#pragma once
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "migrate/migration_owner.hpp"
#include "migrate/migration_sources.hpp"
#include "protocol/core_error.hpp"
#include "protocol/migration_contract.hpp"

// `migrate_existing`: the request turned into targets by one of three
// routes (a named legacy home, a named source directory, or discovery of
// the legacy homes under the user's home and the registered launchers),
// each target migrated in turn, and their reports folded into one.
namespace launcher_core::migrate {

// Runs the command on the caller's thread, targets one after the other; the
// first target that fails ends the command with its error (what earlier
// targets did stays). Refusals before any target, all `InvalidArgument`
// for "migrate_existing": "--manifest is dev-only; refused in production
// mode" (first of all), "--home and --source are mutually exclusive
// routes", an unknown source kind, a named home that does not classify,
// and those of `classify_migration_source`.
[[nodiscard]] std::expected<protocol::MigrateExistingResponse, protocol::CoreError> migrate_existing_command(
    MigrationOwner& owner, const protocol::MigrateExistingRequest& request);

// What an explicit source directory is: the staff home (by its last name
// alone), or a target with no game and channel yet, of `kind` when given,
// else of the kind its content shows: `migration-export.json` makes a
// client-data source, else `settings.json` or
// `Contents/Resources/settings.json` an installed launcher. Nothing inside
// is followed through a link. Refusals (`InvalidArgument`): "source '{}'
// unreadable: {}", "source '{}' is not a directory: refusing", "source '{}'
// holds neither a client export (migration-export.json) nor launcher
// settings: refusing (no silent merges)".
[[nodiscard]] std::expected<HomeClass, protocol::CoreError> classify_migration_source(platform::FileSystem& fs,
                                                                                      std::string_view path,
                                                                                      std::optional<SourceKind> kind);

// Folds `next` into `accumulated`: counts and attempts summed, lists
// appended, the flags and-ed, and what names one target (game, channel,
// destination, settings) cleared; `next`'s staff list is dropped.
void merge_migration_reports(protocol::MigrateExistingResponse& accumulated, protocol::MigrateExistingResponse next);

}  // namespace launcher_core::migrate

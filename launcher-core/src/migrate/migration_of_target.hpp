#pragma once
#include <expected>

#include "migrate/migration_owner.hpp"
#include "migrate/migration_sources.hpp"
#include "protocol/core_error.hpp"
#include "protocol/migration_contract.hpp"

namespace launcher_core::migrate {

// Migrates one target and reports it. Refused before anything is opened:
// an installed launcher with a manifest fixture (`InvalidArgument`
// "installed-launcher sources take no manifest fixture"), and, in
// production without a fixture, a target whose client evidence is absent
// (client_evidence_gate). An installed launcher's options are then imported
// (import_installed_launcher).
//
// A legacy client home whose game and channel are not known yet (an
// explicit source directory) is bound (migration_source_root_bind; its
// refusal returned) and learns them from its export: an export that
// cannot be used refuses the target with the export's detail
// (`InvalidArgument`), and the evidence gate runs again for the game it
// names. Then, in this order: without an install store `Io` "install root
// not configured"; without a data root `Io` "migration store not
// configured"; the release settled: the dev fixture checked
// (fixture_manifest_check.hpp; its files unreadable: install::
// read_fixture_files's `Io`, naming the file), or else the newest cached
// manifest verified again (none: `NotFound` {"cached-manifest",
// "<game>/<channel>"}); the games with live instances collected, and the
// home migrated (migrate_source), which refuses a live game before it binds
// the home. A home known by its name is thus opened only once all of these
// passed. A fixture's release that is then installed with nothing missing
// gets the dev launch authorization of its sidecar and anchor under the
// destination digest (manifest_cache_store_dev), whose failure is answered
// instead of the report.
[[nodiscard]] std::expected<protocol::MigrateExistingResponse, protocol::CoreError> migrate_existing_source(
    MigrationOwner& owner, MigrationTarget& target, const protocol::MigrateExistingRequest& request);

}  // namespace launcher_core::migrate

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
// (import_installed_launcher); a legacy client home's migration is not
// built yet (`NotImplemented` for "command handlers").
[[nodiscard]] std::expected<protocol::MigrateExistingResponse, protocol::CoreError> migrate_existing_source(
    MigrationOwner& owner, MigrationTarget& target, const protocol::MigrateExistingRequest& request);

}  // namespace launcher_core::migrate

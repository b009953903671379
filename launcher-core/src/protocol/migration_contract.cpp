/*
 * Applies LAUNCHER_JSON_COMPILE to each `migrate_existing` record: the request, the three report
 * elements, the settings step records and the response. It also covers the envelope-wrapped
 * response line. The field tables themselves live in the header.
 */
#include "protocol/migration_contract.hpp"

#include "json/record_codec.hpp"
#include "protocol/envelopes.hpp"

LAUNCHER_JSON_COMPILE(launcher_core::protocol::MigrateExistingRequest);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::AdoptedFile);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::MissingFile);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::FetchLogEntry);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::MigrationSettingsStep);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::PerSourceSettings);
LAUNCHER_JSON_COMPILE(launcher_core::protocol::MigrateExistingResponse);

// The response lines that carry them, as the client reads them.
LAUNCHER_JSON_COMPILE(launcher_core::protocol::ResponseEnvelope<launcher_core::protocol::MigrateExistingResponse>);

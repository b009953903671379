#pragma once
// What one migration did with a source's artifacts and settings. A receipt
// entry keeps these in the same form as the migration's answer reports
// them, so the receipt uses the answer's records.
#include "protocol/migration_contract.hpp"

namespace launcher_core::migrate {

using protocol::AdoptedFile;
using protocol::MigrationSettingsStep;
using protocol::MissingFile;

}  // namespace launcher_core::migrate

#include "migrate/migration_of_target.hpp"

#include "migrate/client_evidence_gate.hpp"
#include "migrate/launcher_options_import.hpp"
#include "migrate/migration_refusal.hpp"

namespace launcher_core::migrate {

std::expected<protocol::MigrateExistingResponse, protocol::CoreError> migrate_existing_source(
    MigrationOwner& owner, MigrationTarget& target, const protocol::MigrateExistingRequest& request) {
  const auto fixture = request.manifest_fixture ? ManifestFixture::given : ManifestFixture::absent;
  if (target.kind == SourceKind::installed_launcher && fixture == ManifestFixture::given) {
    return std::unexpected(migration_refusal("installed-launcher sources take no manifest fixture"));
  }
  if (auto gate = client_evidence_gate(fixture, owner.mode, target.game); !gate) {
    return std::unexpected(std::move(gate.error()));
  }
  if (target.kind == SourceKind::installed_launcher) return import_installed_launcher(owner, target, request.dry_run);
  return std::unexpected(protocol::CoreError::NotImplemented{std::string(kMigrateCommand), "command handlers",
                                                             "the migration of legacy client homes is not built yet"});
}

}  // namespace launcher_core::migrate

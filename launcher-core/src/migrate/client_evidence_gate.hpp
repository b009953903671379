#pragma once
#include <cstdint>
#include <expected>
#include <string_view>

#include "migrate/migration_owner.hpp"
#include "protocol/core_error.hpp"

// A production migration imports settings that the game clients exported;
// until the client-contract evidence of that export is recorded, it is
// refused as pending.
namespace launcher_core::migrate {

enum class ManifestFixture : std::uint8_t { absent, given };

// Passes in dev mode and with a manifest fixture without looking further.
// Otherwise the settings-import gates that lack evidence, of `game` alone
// when one is named, of both games when it is empty (an installed launcher,
// or a source whose export has not named its game yet), refuse the target:
// `NotImplemented` {"migrate_existing", "plan_16", "migration PENDING for
// '{}': required client evidence absent: {}"} with the game (or
// "installed-launcher sources") and the gates' ids in evaluation order.
[[nodiscard]] std::expected<void, protocol::CoreError> client_evidence_gate(ManifestFixture fixture, OwnerMode mode,
                                                                            std::string_view game);

}  // namespace launcher_core::migrate

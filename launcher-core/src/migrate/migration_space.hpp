#pragma once
#include <expected>
#include <span>

#include "migrate/migration_attempt.hpp"
#include "migrate/migration_export.hpp"
#include "protocol/core_error.hpp"

// Whether the data root's volume has room for what an attempt of a
// migration will write, asked before it copies anything. An adopted file
// is copied once, into staging, and the install takes that copy as its own
// staged file (a move), so the release needs its size once on the volume,
// whatever comes from the home and whatever is fetched.
namespace launcher_core::migrate {

// The need is what the release still needs on the volume
// (install::install_space_needed_now, with the copies already staged at
// their size held ready: every other artifact at its size, adopted or
// fetched alike, and a patch's extras), or, when the attempt will not
// install (nothing fetchable while an artifact is neither claimed nor
// staged), only the copies it stages (the bytes of the artifacts the
// listed files are expected to claim, expected_legacy_claims, not staged
// yet). An attempt whose release is installed intact copies nothing and
// does not ask (run_migration_attempt). Refused as the install refuses:
// `Io` "insufficient disk space for install: need {} bytes, {} available";
// a volume that cannot say how much room it has is not refused. The
// install root lies under the data root, on its volume.
[[nodiscard]] std::expected<void, protocol::CoreError> check_migration_space(const MigrationTables& tables,
                                                                             const MigrationAttempt& run,
                                                                             std::span<const ExportArtifact> listed);

}  // namespace launcher_core::migrate

#pragma once
#include <expected>
#include <span>

#include "migrate/copy_engine.hpp"
#include "migrate/migration_export.hpp"
#include "protocol/core_error.hpp"

// Whether the data root's volume has room for what an attempt of a
// migration will write, asked before it copies anything: the copies it
// stages of the legacy files, and, when the attempt goes on to install,
// what the install stages of the release while those copies still lie in
// staging.
namespace launcher_core::migrate {

// The need is the bytes of the artifacts the listed files are expected to
// claim (expected_legacy_claims) whose staged copy is not already there at
// its size, plus, unless the attempt will end denied (nothing fetchable
// and an artifact neither claimed nor staged), what the install would
// stage now (install::install_space_needed_now). Refused as the install
// refuses: `Io` "insufficient disk space for install: need {} bytes, {}
// available"; a volume that cannot say how much room it has is not
// refused. The install root lies under the data root, on its volume.
[[nodiscard]] std::expected<void, protocol::CoreError> check_migration_space(const MigrationServices& services,
                                                                             const CopyAttempt& run,
                                                                             std::span<const ExportArtifact> listed);

}  // namespace launcher_core::migrate

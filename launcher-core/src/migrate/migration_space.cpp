/*
 * Estimates the bytes an attempt will write under the data root and checks them against the
 * volume's free space. Each artifact is either staged at its size, expected to be copied from the
 * home, or neither; an artifact that is neither makes the attempt incomplete. Only an attempt that
 * is complete or can fetch asks for the install's estimate, which is then weighed against the
 * copies.
 */
#include "migrate/migration_space.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "install/install_staging.hpp"
#include "install/install_store.hpp"
#include "migrate/legacy_adoption.hpp"
#include "migrate/migration_staging.hpp"

namespace launcher_core::migrate {

std::expected<void, protocol::CoreError> check_migration_space(const MigrationTables& tables,
                                                               const MigrationAttempt& run,
                                                               std::span<const ExportArtifact> listed) {
  const MigrationJob& job = run.job;
  const std::string& game = job.target.game;
  const std::string& channel = job.target.channel;
  // A root that cannot be bound is refused by the staging's own binding.
  auto root = install::bind_directory(tables.services.files, job.data_root);
  // An unbindable root or an unknown amount of free space passes this check. The free_space
  // override in tables is used when it is set.
  if (!root) return {};
  const auto available = tables.free_space ? tables.free_space(*root) : root->handle().free_space();
  if (!available) return {};

  const auto staging = migration_staging_find(tables.services.files, job.data_root, game, channel, job.manifest.digest);
  const std::vector<std::size_t> claims = expected_legacy_claims(listed, run.artifacts, run.index);
  install::ReadyNames staged;
  std::uint64_t copies = 0;
  bool complete = true;  // every artifact at hand without a fetch
  // For example, with A (10 bytes) staged, B (20) claimed and C (30) neither, copies is 20 and
  // complete is false, so without fetching the need is 20.
  for (std::size_t i = 0; i < run.artifacts.size(); ++i) {
    const catalog::Artifact& artifact = run.artifacts[i];
    const bool claimed = std::find(claims.begin(), claims.end(), i) != claims.end();
    if (staging && staged_copy_sized(*staging, artifact.name, artifact.size)) {
      staged.insert(artifact.name);
    } else if (claimed) {
      copies += artifact.size;
    } else {
      complete = false;
    }
  }
  std::uint64_t need = copies;
  if (complete || artifacts_fetchable(job)) {
    auto release =
        install::install_space_needed_now(run.store, game, channel, job.manifest.digest, run.artifacts, staged);
    if (!release) return std::unexpected(std::move(release.error()));
    // The copies are bytes of the release, and counted in it.
    need = std::max(need, *release);
  }
  return install::check_install_space(need, *available);
}

}  // namespace launcher_core::migrate

#include "migrate/migration_space.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "install/install_staging.hpp"
#include "install/install_store.hpp"
#include "migrate/legacy_adoption.hpp"
#include "migrate/migration_staging.hpp"

namespace launcher_core::migrate {
namespace {

// What the attempt's staging is expected to add, and whether every
// artifact is then to hand without a fetch.
struct ExpectedStaging {
  std::uint64_t added = 0;
  bool complete = true;
};

ExpectedStaging expected_staging(const CopyAttempt& run, std::span<const ExportArtifact> listed,
                                 const std::optional<cap_dir::CapDir>& staging) {
  const std::vector<std::size_t> claims = expected_legacy_claims(listed, run.artifacts, run.index);
  ExpectedStaging expected;
  for (std::size_t i = 0; i < run.artifacts.size(); ++i) {
    const catalog::Artifact& artifact = run.artifacts[i];
    const bool staged = staging && staged_copy_sized(*staging, artifact.name, artifact.size);
    const bool claimed = std::find(claims.begin(), claims.end(), i) != claims.end();
    if (claimed && !staged) expected.added += artifact.size;
    if (!claimed && !staged) expected.complete = false;
  }
  return expected;
}

}  // namespace

std::expected<void, protocol::CoreError> check_migration_space(const MigrationServices& services,
                                                               const CopyAttempt& run,
                                                               std::span<const ExportArtifact> listed) {
  const MigrationJob& job = run.job;
  const std::string& game = job.target.game;
  const std::string& channel = job.target.channel;
  // A root that cannot be bound is refused by the staging's own binding.
  auto root = install::bind_directory(services.files, job.data_root);
  if (!root) return {};
  const auto available = services.free_space ? services.free_space(*root) : root->handle().free_space();
  if (!available) return {};

  const ExpectedStaging expected = expected_staging(
      run, listed, migration_staging_find(services.files, job.data_root, game, channel, job.manifest.digest));
  std::uint64_t need = expected.added;
  if (expected.complete || artifacts_fetchable(job)) {
    auto release = install::install_space_needed_now(run.store, game, channel, job.manifest.digest, run.artifacts);
    if (!release) return std::unexpected(std::move(release.error()));
    need += *release;
  }
  return install::check_install_space(need, *available);
}

}  // namespace launcher_core::migrate

/*
 * Runs the staging phase of an install, plus the space estimates that come before it.
 * install_update_body works out which artifacts are held ready, checks free space, copies intact
 * files from the active generation and announces the byte total. It then routes each remaining
 * artifact to a patch job, the download queue or the ready takes. Queued downloads run after the
 * patch loop, ready files are taken after them, and the staged tree is synced last.
 * install_space_needed sums the room with saturating adds, and install_space_needed_now answers
 * zero when the active release is already the one asked for and intact.
 */
#include "install/install_staging.hpp"

#include <fmt/format.h>

#include <atomic>
#include <limits>
#include <set>
#include <vector>

#include "catalog/artifact_name.hpp"
#include "install/activation_store.hpp"
#include "install/artifact_staging.hpp"
#include "install/download_workers.hpp"
#include "install/generation_checks.hpp"
#include "install/patch_job.hpp"
#include "stored_files/generation_placement.hpp"

namespace launcher_core::install {
namespace {

// Adds `value` to `to` and clamps at the 64-bit maximum instead of wrapping: with `to` at max - 5
// and `value` 10, room is 5, so `to` becomes max.
void add_saturating(std::uint64_t& to, std::uint64_t value) {
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - to;
  to = value > room ? std::numeric_limits<std::uint64_t>::max() : to + value;
}

InstallResult<void> check_free_space(const StagingInput& input, const cap_dir::CapDir& staging,
                                     const InstallOptions& options, const ReadyNames& ready) {
  // A free_space hook in the options takes precedence over asking the staging handle itself;
  // either answers an optional, and an empty one means the room is unknown.
  auto available = options.free_space ? options.free_space(staging) : staging.handle().free_space();
  // A volume that cannot say how much room it has is not refused.
  if (!available) return {};
  // The need treats held-ready artifacts as free, matching the set ready_names built, which
  // already leaves out every patched one.
  return check_install_space(install_space_needed(input.artifacts, *input.plan, ready), *available);
}

// The artifacts the options' `ready` holds that no patch is planned for.
ReadyNames ready_names(const StagingInput& input, const InstallOptions& options) {
  ReadyNames names;
  // With no ready source the set stays empty, so every unpatched artifact is counted at full size
  // and queued for download.
  if (options.ready == nullptr) return names;
  for (const catalog::Artifact& artifact : input.artifacts) {
    // A planned patch wins over a ready copy, so a patched artifact is never in this set.
    if (!input.plan->contains(artifact.name) && options.ready->holds(artifact)) names.insert(artifact.name);
  }
  return names;
}

// The artifacts whose intact copy in the active generation was copied
// into staging.
InstallResult<std::set<std::string>> reuse_installed(const InstallStore& store, const StagingInput& input,
                                                     const cap_dir::CapDir& staging, const InstallOptions& options) {
  std::set<std::string> reused;
  // With no active generation there is nothing to reuse; the empty set sends every artifact on to
  // a patch or a download.
  if (!input.patch_base) return reused;
  auto base_dir = install_resolve_generation_dir(store, input.game, input.channel, input.patch_base->digest,
                                                 input.patch_base->generation);
  // A base generation whose directory cannot be resolved is skipped rather than failing the
  // install, so its artifacts are fetched instead.
  if (!base_dir) return reused;
  for (const catalog::Artifact& artifact : input.artifacts) {
    if (options.cancelled()) return operation_cancelled(options);
    // Patched artifacts are built from the base later by run_patch_job, so they are not copied
    // here.
    if (input.plan->contains(artifact.name)) continue;
    // The name is checked before it is used as a path beneath both the base directory and staging.
    if (auto named = catalog::validate_artifact_name(artifact.name); !named) {
      return std::unexpected(install_name_refusal("artifact name rejected", named.error()));
    }
    auto copied = stage_installed_copy(store, *base_dir, staging, artifact);
    if (!copied) return std::unexpected(std::move(copied.error()));
    // A false answer means no intact copy could be used; only copied artifacts count as reused.
    if (*copied) reused.insert(artifact.name);
  }
  return reused;
}

// Only transfers count: what is reused or held ready moves no bytes.
void announce_expected_total(const StagingInput& input, const std::set<std::string>& reused, const ReadyNames& ready,
                             const InstallOptions& options) {
  // With no hook the total is neither computed nor sent.
  if (!options.hooks.on_overall_bytes) return;
  std::uint64_t total = 0;
  for (const catalog::Artifact& artifact : input.artifacts) {
    if (reused.contains(artifact.name) || ready.contains(artifact.name)) continue;
    const auto planned = input.plan->find(artifact.name);
    // A patched artifact counts only its diff blob, the rest their full size: a 1000-byte artifact
    // patched by a 120-byte diff adds 120.
    add_saturating(total, planned != input.plan->end() ? planned->second.diff.size : artifact.size);
  }
  options.hooks.on_overall_bytes(OverallBytesMode::add_expected, total);
}

}  // namespace

// Two sums: every artifact at full size except ready, unplanned ones, then each plan entry's diff
// and base. Example: A is 100 bytes and planned with a 10-byte diff over a 90-byte base, and B is
// 50 bytes, ready and unplanned; the need is 100 + 10 + 90 = 200.
std::uint64_t install_space_needed(std::span<const catalog::Artifact> artifacts, const PatchPlan& plan,
                                   const ReadyNames& ready) {
  std::uint64_t need = 0;
  for (const catalog::Artifact& artifact : artifacts) {
    // A ready artifact is left out only when no patch is planned for it, since a patch builds its
    // output in staging.
    if (ready.contains(artifact.name) && !plan.contains(artifact.name)) continue;
    add_saturating(need, artifact.size);
  }
  for (const auto& [name, entry] : plan) {
    add_saturating(need, entry.diff.size);
    add_saturating(need, entry.base_size);
  }
  return need;
}

InstallResult<void> check_install_space(std::uint64_t need, std::uint64_t available) {
  // Equal need and room pass.
  if (need > available) {
    return protocol::io_failure(
        fmt::format("insufficient disk space for install: need {} bytes, {} available", need, available));
  }
  return {};
}

InstallResult<std::uint64_t> install_space_needed_now(const InstallStore& store, std::string_view game,
                                                      std::string_view channel, std::string_view digest,
                                                      std::span<const catalog::Artifact> artifacts,
                                                      const ReadyNames& ready) {
  // The activation record names the active generation; failing to read it ends the estimate.
  auto record = install_read_activation_locked(store, game, channel);
  if (!record) return std::unexpected(std::move(record.error()));
  const std::optional<GenerationRef>& active = record->active;
  // The same digest with intact files means an install would answer up to date, so nothing would
  // be staged.
  if (active && active->digest == digest && installed_generation_intact(store, game, channel, artifacts, *active)) {
    return 0;
  }
  // The estimate cannot be cancelled, so plan_patch_bases is given a flag that stays false.
  const std::atomic<bool> never_cancelled{false};
  auto plan = plan_patch_bases(store, game, channel, artifacts, active, never_cancelled, "");
  if (!plan) return std::unexpected(std::move(plan.error()));
  return install_space_needed(artifacts, *plan, ready);
}

InstallResult<void> install_update_body(const InstallStore& store, const StagingInput& input,
                                        InstallTransaction& transaction, const InstallOptions& options,
                                        const network::ArtifactSource& source) {
  // The transaction must already hold its staging directory; the pointer is dereferenced
  // unchecked.
  const cap_dir::CapDir& staging = *transaction.staging();
  // The ready set is computed once and shared by the space check, the total and the routing below,
  // so all three agree.
  const ReadyNames ready = ready_names(input, options);
  // The space check comes before anything is written into staging.
  if (auto room = check_free_space(input, staging, options, ready); !room) return room;
  auto reused = reuse_installed(store, input, staging, options);
  if (!reused) return std::unexpected(std::move(reused.error()));
  announce_expected_total(input, *reused, ready, options);

  std::vector<const catalog::Artifact*> downloads;
  std::vector<const catalog::Artifact*> taken;
  // Null when no progress hook is set, so the downloads report nothing.
  const network::ProgressCallback* progress = options.hooks.on_progress ? &options.hooks.on_progress : nullptr;
  for (const catalog::Artifact& artifact : input.artifacts) {
    if (options.cancelled()) return operation_cancelled(options);
    if (reused->contains(artifact.name)) continue;
    const auto planned = input.plan->find(artifact.name);
    if (planned == input.plan->end()) {
      (ready.contains(artifact.name) ? taken : downloads).push_back(&artifact);
      continue;
    }
    // set_estimate gives overall progress this job's diff size before the patch runs.
    if (options.hooks.on_overall_bytes)
      options.hooks.on_overall_bytes(OverallBytesMode::set_estimate, planned->second.diff.size);
    auto patched = run_patch_job(store, input.game, input.channel, staging, artifact, planned->second, options, source);
    if (!patched) return std::unexpected(std::move(patched.error()));
    // A patch that was used leaves the artifact staged; fall_back means it could not be used.
    if (!patched->fall_back) continue;
    // settle with the full size, then the artifact is downloaded on its own right here, recorded
    // in the transaction's staged identities.
    if (options.hooks.on_overall_bytes) options.hooks.on_overall_bytes(OverallBytesMode::settle, artifact.size);
    auto fetched =
        stage_artifact_file(source, staging, store.fs(), artifact, options.operation_id, *options.hooks.cancel,
                            progress, options.pacing, &transaction.staged_identities());
    if (!fetched) return fetched;
  }
  // Queued downloads start only once every patch job and its fallback have finished.
  if (auto downloaded =
          download_artifacts(source, staging, store.fs(), downloads, options, &transaction.staged_identities());
      !downloaded) {
    return downloaded;
  }
  // Ready files are moved last, so a failed download leaves them where they were.
  if (!taken.empty()) {
    if (options.cancelled()) return operation_cancelled(options);
    // take_ready_files answers the artifacts it could not move, and those are streamed as
    // downloads.
    auto elsewhere = take_ready_files(*options.ready, staging, store.fs(), taken, transaction.staged_identities());
    if (!elsewhere) return std::unexpected(std::move(elsewhere.error()));
    if (auto streamed =
            download_artifacts(source, staging, store.fs(), *elsewhere, options, &transaction.staged_identities());
        !streamed) {
      return streamed;
    }
  }
  // The staged tree is synced only after every artifact is in place.
  return stored_files::sync_stage_tree(staging);
}

}  // namespace launcher_core::install

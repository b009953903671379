/*
 * Runs one install or update of a verified manifest from input checks to the channel's cleanup. It
 * validates the operation id, the game and channel ids, the manifest digest against the receipt,
 * the version selector and the bundle limits, and refuses a quarantined digest. Under the channel
 * lock it either reports the active generation as up to date or takes the record's generation as
 * the commit base. The lock is then dropped while patch bases are planned and a staging
 * transaction is opened, staged and committed. The commit rechecks the base under the lock.
 */
#include "install/install_update_operation.hpp"

#include <mutex>
#include <optional>

#include "cap_dir/cap_open.hpp"
#include "crypto/sha256.hpp"
#include "install/activation_store.hpp"
#include "install/generation_checks.hpp"
#include "install/install_admission.hpp"
#include "install/install_reclaim.hpp"
#include "install/install_staging.hpp"
#include "install/install_transaction.hpp"
#include "install/launch_attempts.hpp"
#include "install/version_selector.hpp"
#include "text/safe_id.hpp"

namespace launcher_core::install {
namespace {

// What the decision under the channel lock leaves for the rest.
struct Decision {
  // Set only when the active generation already holds this digest intact; the caller then returns
  // it without staging anything.
  std::optional<InstallOutcome> up_to_date;
  // The record's generation when read; the commit places `base + 1` and fails with `Conflict` if
  // another install moved the record past it meanwhile.
  std::uint64_t base_generation = 0;
  std::optional<GenerationRef> patch_base;
};

// The channel lock is held only for this read and decision, and for the up-to-date report, whose
// caller must hold it; staging runs unlocked.
InstallResult<Decision> decide_under_lock(const InstallStore& store, std::string_view game, std::string_view channel,
                                          const trust::VerifiedManifest& verified,
                                          std::span<const catalog::Artifact> artifacts, const InstallOptions& options) {
  const auto channel_lock = install_channel_lock(store, game, channel);
  std::lock_guard held(*channel_lock);
  auto record = read_activation_record(store, game, channel);
  if (!record) return std::unexpected(std::move(record.error()));
  if (record->active && record->active->digest == verified.digest) {
    if (installed_generation_intact(store, game, channel, artifacts, *record->active)) {
      auto reported = report_up_to_date(
          store, options, InstallOutcome{verified.digest, record->active->generation, artifacts.size(), true});
      if (!reported) return std::unexpected(std::move(reported.error()));
      return Decision{std::move(*reported), 0, std::nullopt};
    }
    // A damaged generation is installed again; it stops being a fallback.
    if (activation_forget_known_good(*record, *record->active)) {
      // A commit happens only when forgetting changed the record, so reinstalling an already
      // forgotten damaged generation writes nothing here.
      if (auto committed = commit_activation(store, game, channel, *record, options.operation_id); !committed) {
        return std::unexpected(std::move(committed.error()));
      }
    }
  }
  // The active generation, damaged or not, is offered as the patch base; with no active generation
  // there is none.
  return Decision{std::nullopt, record->generation, record->active};
}

InstallResult<InstallTransaction> open_transaction(const InstallStore& store, std::string_view game,
                                                   std::string_view channel, const InstallOptions& options) {
  auto channel_dir = open_record_dir(store, game, channel);
  if (!channel_dir) return std::unexpected(io_context_error("game dir open failed", channel_dir.error()));
  // Staging lives under the channel's own directory; `create` clears any tree already at this
  // operation id.
  auto staging_root = cap_dir::cap_open_or_create_dir(*channel_dir, "staging");
  if (!staging_root) return std::unexpected(io_context_error("staging root open failed", staging_root.error()));
  return InstallTransaction::create(store.fs(), std::move(*staging_root), options.operation_id,
                                    options.staged_identities);
}

// Stages and commits; the transaction is gone on return (its staging
// removed unless the commit consumed it or the removal failed).
InstallResult<InstallOutcome> stage_and_commit(const InstallStore& store, const StagingInput& staging,
                                               const CommitInput& commit, InstallTransaction transaction,
                                               const InstallOptions& options, const network::ArtifactSource& source) {
  // Any staging failure aborts, so the staging directory is removed and a failed removal is folded
  // into the returned error.
  if (auto staged = install_update_body(store, staging, transaction, options, source); !staged) {
    return std::unexpected(transaction.abort(std::move(staged.error())));
  }
  // A cancel between staging and commit is still cheap to honour; the commit reads the flag again
  // under the gate.
  if (options.cancelled()) return std::unexpected(transaction.abort(CoreError::Cancelled{options.operation_id}));
  return commit_install_transaction(store, commit, transaction, options);
}

}  // namespace

InstallResult<InstallOutcome> install_update_operation(const InstallStore& store,
                                                       const trust::VerifiedManifest& verified,
                                                       const network::ArtifactSource& source,
                                                       const InstallOptions& options) {
  const std::string& operation_id = options.operation_id;
  // Checked first because the id becomes the staging directory's name.
  if (auto named = check_staging_name(operation_id); !named) return std::unexpected(std::move(named.error()));
  if (options.cancelled()) return std::unexpected(CoreError(CoreError::Cancelled{operation_id}));
  const std::string game = verified.manifest.game;
  const std::string channel = verified.manifest.channel;
  if (auto ids = check_install_ids(game, channel); !ids) return std::unexpected(std::move(ids.error()));
  // The reservation stays in this local until return, so it spans staging, commit and the reclaim
  // below.
  auto reservation = install_reservation_enter(store, game, channel, operation_id);
  if (!reservation) return std::unexpected(std::move(reservation.error()));

  // The digest is recomputed from the bytes; both the verified digest and the receipt's must equal
  // it, or the cached manifest and completion record could name bytes never checked.
  const std::string digest = crypto::sha256_hex(verified.bytes);
  if (digest != verified.digest || digest != verified.receipt.manifest_digest) {
    return protocol::io_failure("install manifest bytes do not match the install receipt digest");
  }
  if (auto bound = check_input_receipt(verified, verified.receipt, "install"); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  if (!version_selector_matches(options.version, verified.digest, verified.manifest.release_sequence)) {
    return std::unexpected(install_invalid_argument("manifest does not satisfy the requested version"));
  }
  auto bundle = host_platform_bundle(verified.manifest);
  if (!bundle) return std::unexpected(std::move(bundle.error()));
  // A view into `bundle`, which stays alive until return, past both staging and commit.
  const std::span<const catalog::Artifact> artifacts = bundle->artifacts;
  if (auto limited = check_install_limits(artifacts); !limited) return std::unexpected(std::move(limited.error()));
  // Before the up-to-date check: an active but quarantined digest is refused.
  if (install_digest_quarantined(store, game, channel, digest, options.started_at)) {
    return std::unexpected(CoreError(CoreError::Conflict{
        fmt::format("manifest digest quarantined (crash-loop); refusing reinstall of {}", digest)}));
  }

  auto decision = decide_under_lock(store, game, channel, verified, artifacts, options);
  if (!decision) return std::unexpected(std::move(decision.error()));
  // Up to date: no staging, no transaction and no reclaim.
  if (decision->up_to_date) return std::move(*decision->up_to_date);

  // Planned outside the lock; a commit that lands meanwhile shows up later as `Conflict`.
  auto plan =
      plan_patch_bases(store, game, channel, artifacts, decision->patch_base, *options.hooks.cancel, operation_id);
  if (!plan) return std::unexpected(std::move(plan.error()));
  auto transaction = open_transaction(store, game, channel, options);
  if (!transaction) return std::unexpected(std::move(transaction.error()));

  // Holds a pointer into `plan`, valid because `plan` outlives `stage_and_commit`.
  const StagingInput staging{artifacts, &*plan, decision->patch_base, game, channel};
  const CommitInput commit{game,
                           channel,
                           digest,
                           verified.manifest.release_sequence,
                           verified.bytes,
                           &verified.receipt,
                           decision->base_generation,
                           artifacts,
                           verified.fixture_verified};
  // The transaction is moved in, so whatever the result, its staging is handled before this
  // returns.
  auto outcome = stage_and_commit(store, staging, commit, std::move(*transaction), options, source);
  // What a failed commit placed (its orphan generation), what a commit
  // left unnamed and stale staging go now, so that the next install's
  // disk check sees the space. This operation's own id is still reserved:
  // its staging is the transaction's to remove.
  (void)reclaim_channel(store, game, channel);
  // The reclaim's own failure is dropped; the install's outcome is what the caller gets.
  return outcome;
}

}  // namespace launcher_core::install

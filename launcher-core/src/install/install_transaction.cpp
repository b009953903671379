#include "install/install_transaction.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "cap_dir/cap_bind.hpp"
#include "cap_dir/cap_open.hpp"
#include "command_table/install_commands.hpp"
#include "install/activation_store.hpp"
#include "install/completion_records.hpp"
#include "install/generation_checks.hpp"
#include "install/launch_attempts.hpp"
#include "install/manifest_cache.hpp"
#include "log/log.hpp"
#include "stored_files/generation_placement.hpp"

namespace launcher_core::install {
namespace {

constexpr std::string_view kLogTarget = "launcher_core::install";

std::unexpected<CoreError> failed_step(std::string_view step, const platform::IoError& error) {
  return std::unexpected(io_context_error(step, error));
}

}  // namespace

InstallResult<InstallTransaction> InstallTransaction::create(const stored_files::InstallFs& fs,
                                                             cap_dir::CapDir staging_root, std::string operation_id,
                                                             std::shared_ptr<StagedIdentities> staged) {
  auto staging = fs.install_fs_fresh_dir(staging_root, operation_id);
  if (!staging) return failed_step("staging create failed", staging.error());
  if (!staged) staged = std::make_shared<StagedIdentities>();
  return InstallTransaction(std::move(staging_root), std::move(operation_id), std::move(*staging), std::move(staged));
}

InstallTransaction::InstallTransaction(InstallTransaction&& other) noexcept
    : staging_root_(std::move(other.staging_root_)),
      operation_id_(std::move(other.operation_id_)),
      staging_(std::move(other.staging_)),
      staged_(std::move(other.staged_)),
      finished_(other.finished_) {
  // The moved-from value no longer owns the staging directory.
  other.finished_ = true;
}

InstallTransaction::~InstallTransaction() {
  if (finished_) return;
  release();
  if (auto removed = remove_child_tolerant(staging_root_, operation_id_); !removed) {
    log::warn(kLogTarget, "transaction staging cleanup failed; stale staging left for GC",
              {{"operation_id", operation_id_}, {"error", removed.error().message()}});
  }
}

CoreError InstallTransaction::abort(CoreError error) {
  release();
  const CleanupTarget targets[] = {{&staging_root_, operation_id_}};
  finished_ = true;
  return transaction_cleanup_after_failure(std::move(error), targets);
}

CoreError transaction_cleanup_after_failure(CoreError error, std::span<const CleanupTarget> targets) {
  std::optional<platform::IoError> first_failure;
  for (const CleanupTarget& target : targets) {
    auto removed = remove_child_tolerant(*target.dir, target.name);
    if (!removed && !first_failure) first_failure = removed.error();
  }
  if (!first_failure) return error;
  if (const auto* mismatch = error.get_if<CoreError::VerificationMismatch>()) {
    return CoreError::StagingCleanupAfterMismatch{mismatch->operation_id, mismatch->artifact, mismatch->expected,
                                                  mismatch->found, first_failure->message()};
  }
  return CoreError::Io{fmt::format("transaction cleanup failed after install failure ({}): {}", error.display(),
                                   first_failure->message())};
}

InstallResult<InstallOutcome> report_up_to_date(const InstallStore& store, const InstallOptions& options,
                                                InstallOutcome outcome) {
  std::lock_guard gate(install_commit_gate(store));
  if (options.cancelled()) return operation_cancelled(options);
  if (options.hooks.on_commit) options.hooks.on_commit(outcome);
  return outcome;
}

namespace {

// Under the channel lock, before anything is placed: the release is not
// quarantined and no other install committed since this one began. The
// record as read.
InstallResult<ActivationRecord> check_base_still_current(const InstallStore& store, const CommitInput& input,
                                                         std::uint64_t now) {
  if (digest_quarantined_in_record(store, input.game, input.channel, input.digest, now)) {
    return std::unexpected(CoreError(CoreError::Conflict{
        fmt::format("manifest digest quarantined (crash-loop); refusing reinstall of {}", input.digest)}));
  }
  auto record = read_activation_record(store, input.game, input.channel);
  if (!record) return std::unexpected(std::move(record.error()));
  if (record->generation != input.base_generation) {
    return std::unexpected(CoreError(CoreError::Conflict{
        fmt::format("install superseded by generation {} (base was {})", record->generation, input.base_generation)}));
  }
  return record;
}

// Where the new generation goes: the channel's directory,
// `versions/<digest>` and a fresh `<generation>` beneath it.
struct GenerationDirs {
  cap_dir::CapDir channel;
  cap_dir::CapDir digest;
  std::optional<cap_dir::CapDir> generation;  // closed before a failed placement is removed
};

InstallResult<GenerationDirs> open_generation_dirs(const InstallStore& store, const CommitInput& input,
                                                   const std::string& generation_name) {
  auto channel_dir = open_record_dir(store, input.game, input.channel);
  if (!channel_dir) return failed_step("game dir open failed", channel_dir.error());
  auto versions_dir = cap_dir::cap_open_or_create_dir(*channel_dir, "versions");
  if (!versions_dir) return failed_step("versions dir open failed", versions_dir.error());
  if (!is_manifest_digest(input.digest)) {
    return std::unexpected(CoreError(CoreError::InvalidArgument{std::string(command_table::InstallUpdate::name),
                                                                "manifest digest is not a digest"}));
  }
  auto digest_dir = cap_dir::cap_open_or_create_dir(*versions_dir, input.digest);
  if (!digest_dir) return failed_step("digest dir open failed", digest_dir.error());
  // An orphan of an earlier attempt at this number goes first.
  auto fresh = store.fs().install_fs_fresh_dir(*digest_dir, generation_name);
  if (!fresh) return failed_step("orphan generation clear failed", fresh.error());
  return GenerationDirs{std::move(*channel_dir), std::move(*digest_dir), std::move(*fresh)};
}

// Moves the staged tree into the generation directory (the staging handle
// is closed once it is emptied), syncs it and checks that it holds exactly
// the bundle's artifacts; a tree that fails the check is removed with the
// staging directory, and the transaction is finished.
InstallResult<void> place_staged_tree(const InstallStore& store, const CommitInput& input,
                                      InstallTransaction& transaction, GenerationDirs& dirs,
                                      const std::string& generation_name, const InstallOptions& options) {
  if (!transaction.staging()) {
    std::fputs("fatal: staging capability created before use\n", stderr);
    std::abort();
  }
  // Every staged file was flushed when it got its staged name.
  auto placed =
      stored_files::place_generation(store.fs(), *transaction.staging(), *dirs.generation, *options.hooks.cancel,
                                     options.operation_id, stored_files::StagedFiles::flushed);
  transaction.release();
  if (!placed) return std::unexpected(std::move(placed.error()));
  if (auto synced = stored_files::sync_stage_tree(*dirs.generation); !synced) {
    return std::unexpected(std::move(synced.error()));
  }
  if (auto scanned = scan_placed_generation(*dirs.generation, input.artifacts, options.operation_id,
                                            &transaction.staged_identities());
      !scanned) {
    dirs.generation.reset();
    const CleanupTarget targets[] = {{&transaction.staging_root(), transaction.operation_id()},
                                     {&dirs.digest, generation_name}};
    transaction.mark_finished();
    return std::unexpected(transaction_cleanup_after_failure(std::move(scanned.error()), targets));
  }
  return {};
}

// Seals the placed generation with its completion record, then caches the
// manifest (in the dev area when it was verified from a fixture).
InstallResult<void> seal_generation(const InstallStore& store, const CommitInput& input,
                                    const cap_dir::CapDir& channel_dir, std::uint64_t generation,
                                    std::string_view operation_id) {
  const CompletionRecord completion{std::string(input.digest), generation, input.artifacts.size(),
                                    input.release_sequence, std::string(operation_id)};
  if (auto written =
          commit_record_file(store.fs(), channel_dir, fmt::format("completion-{}-{}.json", input.digest, generation),
                             completion_record_write_json(completion));
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  const CacheArea area = input.fixture_verified ? CacheArea::dev : CacheArea::verified;
  if (auto cached = manifest_cache_store_installed(store, area, input.game, input.channel, input.digest,
                                                   input.manifest_bytes, *input.receipt);
      !cached) {
    return std::unexpected(std::move(cached.error()));
  }
  return {};
}

// The record with `active` switched in: a reinstall of the active digest
// stops being a fallback, any other release keeps the old known-good one
// as the previous; pending attempts go.
ActivationRecord switched_record(ActivationRecord next, const GenerationRef& active) {
  if (next.active && next.active->digest == active.digest) {
    (void)activation_forget_known_good(next, *next.active);
  } else {
    next.previous_good = next.known_good;
  }
  next.active = active;
  next.pending_attempts.clear();
  next.generation = active.generation;
  return next;
}

// Under the commit gate: the generation is proven complete where it was
// placed, then the record switched to it; a failed switch aborts the
// transaction.
InstallResult<void> activate_generation(const InstallStore& store, const CommitInput& input,
                                        InstallTransaction& transaction, const cap_dir::CapDir& generation_dir,
                                        const ActivationRecord& next, std::string_view operation_id) {
  if (auto bound = cap_dir::cap_check_binding(generation_dir); !bound) {
    return failed_step("verified generation binding changed before activation", bound.error());
  }
  if (auto proven = check_generation_completion(store, input.game, input.channel, *next.active, generation_dir,
                                                &transaction.staged_identities());
      !proven) {
    return std::unexpected(std::move(proven.error()));
  }
  if (auto bound = cap_dir::cap_check_binding(generation_dir); !bound) {
    return failed_step("verified generation binding changed before activation", bound.error());
  }
  if (auto committed = commit_activation(store, input.game, input.channel, next, operation_id); !committed) {
    return std::unexpected(transaction.abort(std::move(committed.error())));
  }
  return {};
}

// Under the commit gate, once the record names the generation: the
// observer is told, and the emptied staging directory goes (a failure
// there only leaves it for a later cleanup).
InstallOutcome report_committed(const CommitInput& input, std::uint64_t generation, InstallTransaction& transaction,
                                const InstallOptions& options) {
  InstallOutcome outcome{std::string(input.digest), generation, input.artifacts.size(), false};
  if (options.hooks.on_commit) options.hooks.on_commit(outcome);
  transaction.mark_finished();
  if (auto removed = remove_child_tolerant(transaction.staging_root(), transaction.operation_id()); !removed) {
    log::warn(kLogTarget, "staging cleanup failed after commit; stale staging left for GC",
              {{"operation_id", options.operation_id}, {"error", removed.error().message()}});
  }
  return outcome;
}

}  // namespace

InstallResult<InstallOutcome> commit_install_transaction(const InstallStore& store, const CommitInput& input,
                                                         InstallTransaction& transaction,
                                                         const InstallOptions& options) {
  const auto channel_lock = install_channel_lock(store, input.game, input.channel);
  std::lock_guard channel_held(*channel_lock);
  auto record = check_base_still_current(store, input, options.started_at);
  if (!record) return std::unexpected(std::move(record.error()));
  const std::uint64_t generation = input.base_generation + 1;
  const std::string generation_name = std::to_string(generation);
  auto dirs = open_generation_dirs(store, input, generation_name);
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  if (auto placed = place_staged_tree(store, input, transaction, *dirs, generation_name, options); !placed) {
    return std::unexpected(std::move(placed.error()));
  }
  if (auto sealed = seal_generation(store, input, dirs->channel, generation, options.operation_id); !sealed) {
    return std::unexpected(std::move(sealed.error()));
  }

  std::lock_guard gate(install_commit_gate(store));
  // The last point at which a cancel wins; past it the outcome stands.
  if (options.cancelled()) return operation_cancelled(options);
  const ActivationRecord next =
      switched_record(std::move(*record), GenerationRef{std::string(input.digest), generation});
  if (auto activated = activate_generation(store, input, transaction, *dirs->generation, next, options.operation_id);
      !activated) {
    return std::unexpected(std::move(activated.error()));
  }
  return report_committed(input, generation, transaction, options);
}

}  // namespace launcher_core::install

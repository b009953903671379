/*
 * Brings one runtime into the cache. It admits the request and the cache root, takes the digest
 * lock, and then either returns a committed runtime, reruns the smoke test on one that has not
 * passed, or acquires it afresh. Acquisition downloads into a private staging directory, unpacks
 * and hashes the tree, checks it against the descriptor's inventory, places it under the digest's
 * name and writes a completion record. The smoke gate then rewrites that record as passed or tears
 * the runtime down. Protection is asked again right before each step that could remove the
 * runtime.
 */
#include "runtime/runtime_reconcile.hpp"

#include <fmt/format.h>

#include "cap_dir/cap_open.hpp"
#include "cap_dir/cap_remove.hpp"
#include "cap_dir/cap_walk.hpp"
#include "network/staged_file_sink.hpp"
#include "runtime/archive_unpack.hpp"
#include "runtime/committed_runtime.hpp"
#include "runtime/digest_lock.hpp"
#include "runtime/java_probe.hpp"
#include "runtime/runtime_admission.hpp"
#include "runtime/runtime_protection.hpp"
#include "stored_files/generation_placement.hpp"
#include "stored_files/plain_path.hpp"
#include "stored_files/temp_names.hpp"

namespace launcher_core::runtime {
namespace {

// The artifact text carried by `VerificationMismatch` errors.
std::string runtime_artifact(std::string_view digest) { return fmt::format("runtime {}", digest); }

std::unexpected<CoreError> step_failed(std::string_view what, const platform::IoError& error) {
  return protocol::io_failure(fmt::format("{}: {}", what, error.message()));
}

// Seals the runtime: the record replaces any earlier one in one rename
// beneath the held cache root.
RuntimeResult<void> write_completion(const RuntimeStore& store, const cap_dir::CapDir& cache_root,
                                     const RuntimeCompletion& record) {
  const std::string bytes = runtime_completion_write_json(record);
  auto written =
      store.file_system().install_fs_write_under(cache_root, runtime_completion_name(record.archive_digest), bytes);
  if (!written) return step_failed("runtime completion write failed", written.error());
  return {};
}

// The private directory of one acquisition beneath `staging/`, removed
// with everything in it when the acquisition leaves, unless released.
class OperationDir {
 public:
  // `staging` is held by pointer, so it must outlive this object. In `acquire` the staging handle
  // is declared first, so it is destroyed after `op`.
  OperationDir(const cap_dir::CapDir& staging, std::string name, cap_dir::CapDir dir)
      : staging_(&staging), name_(std::move(name)), dir_(std::move(dir)) {}
  OperationDir(const OperationDir&) = delete;
  OperationDir& operator=(const OperationDir&) = delete;
  ~OperationDir() { remove(); }

  [[nodiscard]] const cap_dir::CapDir& dir() const { return dir_; }
  // Removal failures are never reported: a leftover directory is only
  // clutter beneath `staging/`.
  void remove() {
    // Idempotent: `acquire` calls it once placement succeeds, and the destructor calls it again.
    if (removed_) return;
    removed_ = true;
    (void)cap_dir::cap_remove_tree_rel(*staging_, name_);
  }

 private:
  const cap_dir::CapDir* staging_;
  std::string name_;
  cap_dir::CapDir dir_;
  bool removed_ = false;
};

RuntimeResult<ResolvedRuntime> acquire(const RuntimeStore& store, const RuntimeRequest& request,
                                       const network::ArtifactSource& source, const RuntimeOperation& operation,
                                       owner_state::SharedOwnerState& owner_state, const cap_dir::CapDir& cache_root) {
  const RuntimeDescriptor& d = request.descriptor;
  const std::string& digest = d.sha256;
  // Checked before the stale-tree removal below could disturb a protected runtime.
  if (auto free = refuse_if_runtime_protected(owner_state, digest, kRefusingReconcile); !free) {
    return std::unexpected(std::move(free.error()));
  }

  // A tree without a record is what a crash after placement leaves.
  auto kind = cap_dir::cap_entry_kind(cache_root, digest);
  if (kind && *kind == cap_dir::EntryKind::Dir) {
    if (auto gone = cap_dir::cap_remove_tree_rel(cache_root, digest); !gone) {
      return step_failed("stale runtime tree removal failed", gone.error());
    }
  } else if (kind) {
    // A file or other non-directory at the digest's name is refused rather than removed.
    return protocol::io_failure(
        fmt::format("refusing non-directory runtime entry at {}", cache_root.child_path(digest)));
  } else if (!kind.error().not_found()) {
    return step_failed("runtime entry admission failed", kind.error());
  }

  auto staging = cap_dir::cap_open_or_create_dir(cache_root, "staging");
  if (!staging) return step_failed("runtime staging root admission failed", staging.error());
  // Only the final name from `temp_sibling_path` is kept; the directory itself is opened beneath
  // the `staging` handle.
  const std::string name = stored_files::split_plain_path(
                               stored_files::temp_sibling_path(staging->child_path("acquire"), store.services().clock))
                               .name;
  if (name.empty()) return protocol::io_failure("runtime staging name has no file name");
  auto made = cap_dir::cap_open_operation_dir(*staging, name);
  if (!made) return step_failed("runtime staging create failed", made.error());
  // From here on, every return removes the operation directory with all it holds.
  OperationDir op(*staging, name, std::move(*made));

  auto archive = cap_dir::cap_create_new_file(op.dir(), kStagedArchiveName);
  if (!archive) return step_failed("staged archive create failed", archive.error());
  // Built from the descriptor's url, digest and size.
  const catalog::Artifact artifact{"runtime-archive", d.url, d.sha256, d.size, false, std::nullopt, {}};
  auto downloaded = network::staged_stream_to_file(source, artifact, **archive, operation.operation_id,
                                                   *operation.cancel, nullptr, store.services().clock);
  (void)(*archive)->close();
  archive->reset();
  if (!downloaded) return std::unexpected(std::move(downloaded.error()));

  if (auto unpacked = unpack_runtime_archive(op.dir(), operation, UnpackOptions{store.limits()}); !unpacked) {
    return std::unexpected(std::move(unpacked.error()));
  }
  if (auto stripped = strip_runtime_top_dir(op.dir()); !stripped) return std::unexpected(std::move(stripped.error()));
  auto extracted = hash_staged_runtime(op.dir(), operation.operation_id);
  if (!extracted) return std::unexpected(std::move(extracted.error()));
  // The descriptor's files are sorted before comparison. The error reports both counts even when
  // only the contents differ, for example "5 authenticated runtime files" against "5 extracted
  // runtime files".
  const std::vector<RuntimeFile> inventory = sorted_inventory(d.files);
  if (inventory.size() != extracted->size() || !catalog::runtime_files_equal(inventory, *extracted)) {
    return std::unexpected(
        CoreError(CoreError::VerificationMismatch{operation.operation_id, runtime_artifact(digest),
                                                  fmt::format("{} authenticated runtime files", inventory.size()),
                                                  fmt::format("{} extracted runtime files", extracted->size())}));
  }
  // The staged tree is synced before it is placed.
  if (auto synced = cap_dir::cap_sync_tree(op.dir()); !synced)
    return step_failed("staged tree sync failed", synced.error());

  auto entry = cap_dir::cap_open_or_create_dir(cache_root, digest);
  if (!entry) return step_failed("runtime entry create failed", entry.error());
  if (auto placed = stored_files::place_generation(store.file_system(), op.dir(), *entry, *operation.cancel,
                                                   operation.operation_id);
      !placed) {
    // Before a partial placement is removed, protection is asked again. If the runtime is now
    // protected, the tree is left alone and `Conflict` replaces the placement error.
    if (auto free = refuse_if_runtime_protected(owner_state, digest, kRefusingPlacementCleanup); !free) {
      return std::unexpected(std::move(free.error()));
    }
    (void)cap_dir::cap_remove_tree_rel(cache_root, digest);
    return std::unexpected(std::move(placed.error()));
  }
  if (auto synced = cap_dir::cap_sync_tree(*entry); !synced)
    return step_failed("runtime entry sync failed", synced.error());
  // Staging is removed as soon as placement succeeds, before the record is written.
  op.remove();

  // Written with `smoke_passed` false, so a runtime whose smoke test never completed is sent back
  // through the gate by the next reconcile.
  const RuntimeCompletion record{2, digest, d.size, d.version, *extracted, false};
  if (auto sealed = write_completion(store, cache_root, record); !sealed)
    return std::unexpected(std::move(sealed.error()));
  // Asked again because the gate may tear the runtime down.
  if (auto free = refuse_if_runtime_protected(owner_state, digest, kRefusingSmokeTeardown); !free) {
    return std::unexpected(std::move(free.error()));
  }
  return runtime_smoke_gate(store, request, operation, owner_state, cache_root, record, store.resolved(request));
}

}  // namespace

RuntimeResult<ResolvedRuntime> runtime_smoke_gate(const RuntimeStore& store, const RuntimeRequest& request,
                                                  const RuntimeOperation& operation,
                                                  owner_state::SharedOwnerState& owner_state,
                                                  const cap_dir::CapDir& cache_root, const RuntimeCompletion& record,
                                                  ResolvedRuntime resolved) {
  const RuntimeDescriptor& d = request.descriptor;
  auto banner = store.smoke_runner()(resolved.java);
  if (banner) {
    const auto found = java_banner_version(*banner);
    // Versions are compared without their +BUILD suffixes. A banner with no version that
    // `java_banner_version` can find fails the gate.
    if (found && same_runtime_version(*found, d.version)) {
      RuntimeCompletion tested = record;
      // A committed record of another schema is rewritten as schema 2 when the test passes.
      tested.schema = 2;
      tested.smoke_passed = true;
      if (auto sealed = write_completion(store, cache_root, tested); !sealed) {
        return std::unexpected(std::move(sealed.error()));
      }
      return resolved;
    }
  }
  // If the runtime is protected, `Conflict` is returned and the failed runtime stays in place.
  if (auto free = refuse_if_runtime_protected(owner_state, d.sha256, kRefusingSmokeTeardown); !free) {
    return std::unexpected(std::move(free.error()));
  }
  // Torn down beneath the held root, so a link swapped in for the cache
  // root's path cannot redirect the removal; failures are not reported.
  (void)cap_dir::cap_remove_tree_rel(cache_root, d.sha256);
  (void)cap_dir::cap_remove_file_rel(cache_root, runtime_completion_name(d.sha256));
  // A smoke runner failure is returned unchanged, but only after the teardown.
  if (!banner) return std::unexpected(std::move(banner.error()));
  return std::unexpected(CoreError(CoreError::VerificationMismatch{
      operation.operation_id, runtime_artifact(d.sha256), fmt::format("java -version banner matching {}", d.version),
      banner_first_line(*banner)}));
}

asio::awaitable<RuntimeResult<ResolvedRuntime>> runtime_reconcile(const RuntimeStore& store,
                                                                  const RuntimeRequest& request,
                                                                  const network::ArtifactSource& source,
                                                                  const RuntimeOperation& operation,
                                                                  owner_state::SharedOwnerState& owner_state) {
  if (auto admitted = admit_runtime_descriptor(request); !admitted)
    co_return std::unexpected(std::move(admitted.error()));
  const std::string& digest = request.descriptor.sha256;
  auto cache_root = admit_runtime_cache_root(store.services().files, store.root());
  if (!cache_root) co_return std::unexpected(std::move(cache_root.error()));
  // The lock lives as long as `lock`, so it is held until this coroutine returns.
  auto lock = co_await acquire_digest_lock(store, *cache_root, digest, operation);
  if (!lock) co_return std::unexpected(std::move(lock.error()));
  // Cancellation is checked once the lock is held, since waiting for it may take a while.
  if (operation.cancelled()) co_return std::unexpected(CoreError(CoreError::Cancelled{operation.operation_id}));

  auto committed = check_committed_runtime(store, request, *cache_root);
  if (!committed) co_return std::unexpected(std::move(committed.error()));
  if (*committed) {
    auto& [record, resolved] = **committed;
    // A fully passed schema 2 record returns at once; any other committed record goes through the
    // smoke gate again.
    if (record.schema == 2 && record.smoke_passed) co_return std::move(resolved);
    co_return runtime_smoke_gate(store, request, operation, owner_state, *cache_root, record, std::move(resolved));
  }
  // With no committed runtime, the runtime is acquired under the held lock.
  co_return acquire(store, request, source, operation, owner_state, *cache_root);
}

}  // namespace launcher_core::runtime

#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cap_dir/cap_dir.hpp"
#include "catalog/platform_bundle.hpp"
#include "install/install_options.hpp"
#include "install/install_store.hpp"
#include "install/staged_identities.hpp"
#include "trust/install_receipt.hpp"

// One install's private staging directory `staging/<operation_id>` of a
// channel, and the commit that turns it into the channel's next
// generation. Nothing in the live tree changes before the activation
// commit; a failed or interrupted install leaves at most its staging
// directory and a generation directory no record names (an orphan), both
// cleared by the next install that needs the same names, and reclaimed
// (install_reclaim.hpp) right after the failed commit or at the next owner
// start.
namespace launcher_core::install {

// Owned by one install operation; moved, never copied. Dropped while not
// finished, it removes its staging directory (a failure there is only a
// warning: the staging is left for a later cleanup).
class InstallTransaction {
 public:
  // Opens a fresh `<operation_id>` beneath `staging_root`, removing any
  // tree already there: `Io` "staging create failed: {}". The identities
  // of what it stages go to `staged` when given, else to its own.
  [[nodiscard]] static InstallResult<InstallTransaction> create(const stored_files::InstallFs& fs,
                                                                cap_dir::CapDir staging_root, std::string operation_id,
                                                                std::shared_ptr<StagedIdentities> staged = nullptr);

  InstallTransaction(InstallTransaction&& other) noexcept;
  InstallTransaction& operator=(InstallTransaction&&) = delete;
  InstallTransaction(const InstallTransaction&) = delete;
  ~InstallTransaction();

  [[nodiscard]] const cap_dir::CapDir& staging_root() const { return staging_root_; }
  [[nodiscard]] const std::string& operation_id() const { return operation_id_; }
  // The open staging directory; absent once released.
  [[nodiscard]] const std::optional<cap_dir::CapDir>& staging() const { return staging_; }
  [[nodiscard]] bool finished() const { return finished_; }
  // The identities of the files this install staged and hashed itself.
  [[nodiscard]] StagedIdentities& staged_identities() const { return *staged_; }

  // Closes the staging handle; nothing on disk changes.
  void release() { staging_.reset(); }
  // Releases, removes the staging directory (transaction_cleanup_after_
  // failure) and finishes; the cleanup's error.
  [[nodiscard]] CoreError abort(CoreError error);
  void mark_finished() { finished_ = true; }

 private:
  InstallTransaction(cap_dir::CapDir staging_root, std::string operation_id, cap_dir::CapDir staging,
                     std::shared_ptr<StagedIdentities> staged)
      : staging_root_(std::move(staging_root)),
        operation_id_(std::move(operation_id)),
        staging_(std::move(staging)),
        staged_(std::move(staged)) {}

  cap_dir::CapDir staging_root_;
  std::string operation_id_;
  std::optional<cap_dir::CapDir> staging_;
  std::shared_ptr<StagedIdentities> staged_;
  bool finished_ = false;
};

// A child `name` of `dir` that a failed install removes.
struct CleanupTarget {
  const cap_dir::CapDir* dir = nullptr;
  std::string name;
};

// Removes every target in order (remove_child_tolerant), even after one
// failed, keeping the first failure. None failed: `error` unchanged. Else
// a `VerificationMismatch` becomes `StagingCleanupAfterMismatch` with the
// removal's text as `cleanup`, and any other error `Io` "transaction
// cleanup failed after install failure ({error}): {removal}".
[[nodiscard]] CoreError transaction_cleanup_after_failure(CoreError error, std::span<const CleanupTarget> targets);

// What the commit is given of the release it seals.
struct CommitInput {
  std::string_view game;
  std::string_view channel;
  std::string_view digest;
  std::uint64_t release_sequence = 0;
  std::string_view manifest_bytes;
  const trust::InstallReceipt* receipt = nullptr;
  std::uint64_t base_generation = 0;
  std::span<const catalog::Artifact> artifacts;  // the bundle's, in bundle order
  bool fixture_verified = false;
};

// Places the staged tree as `versions/<digest>/<base + 1>`, proves it,
// seals it with its completion record, caches the manifest and switches
// the activation record to it, under the channel lock and (from the cache
// write on) the commit gate. The cancel flag is read before each file
// move and once under the gate; past that check the outcome stands. A
// record whose generation is no longer the base is `Conflict` "install
// superseded by generation {} (base was {})". Never suspends; blocking.
[[nodiscard]] InstallResult<InstallOutcome> commit_install_transaction(const InstallStore& store,
                                                                       const CommitInput& input,
                                                                       InstallTransaction& transaction,
                                                                       const InstallOptions& options);

// The answer for a release already installed intact; the caller holds the
// channel lock. Under the commit gate: `Cancelled` when the flag is set,
// else the observer is told `outcome` and it is returned.
[[nodiscard]] InstallResult<InstallOutcome> report_up_to_date(const InstallStore& store, const InstallOptions& options,
                                                              InstallOutcome outcome);

}  // namespace launcher_core::install

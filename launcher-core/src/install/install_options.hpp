#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "cap_dir/cap_dir.hpp"
#include "network/staged_file_sink.hpp"
#include "protocol/core_error.hpp"

// What the caller of one install operation hands it (the options) and what
// it gets back (the outcome). The `install_update` handler and migration
// build the options; the operation, its staging and its commit read them.
namespace launcher_core::install {

class ReadyArtifacts;    // ready_artifacts.hpp
class StagedIdentities;  // staged_identities.hpp

// What a committed or already-installed release came to.
struct InstallOutcome {
  std::string installed;  // the manifest digest
  std::uint64_t generation = 0;
  std::uint64_t verified_files = 0;  // the artifacts of the bundle
  bool up_to_date = false;           // true only when nothing had to be installed
  friend bool operator==(const InstallOutcome&, const InstallOutcome&) = default;
};

// The caller's reading of the request's version: any release, one release
// sequence, or one manifest digest compared byte for byte.
struct LatestVersion {
  friend bool operator==(const LatestVersion&, const LatestVersion&) = default;
};
using RequestedVersion = std::variant<LatestVersion, std::uint64_t, std::string>;

// Set by another thread to stop the operation; once set it stays set.
using InstallCancelFlag = std::shared_ptr<std::atomic<bool>>;

// Told the outcome at most once: after the activation commit, or after the
// release was found installed intact.
using CommitObserver = std::function<void(const InstallOutcome&)>;
// How the expected download total changes (the staging says when).
enum class OverallBytesMode : std::uint8_t {
  add_expected = 0,  // add the bytes to the expected total
  set_estimate = 1,  // the bytes of a patch blob about to be fetched
  settle = 2,        // that patch failed: the bytes are the full artifact that replaces it
};
using OverallBytesObserver = std::function<void(OverallBytesMode mode, std::uint64_t bytes)>;
// Bytes available where the staging directory lies; tests inject it.
using FreeSpaceProbe = std::function<platform::IoResult<std::uint64_t>(const cap_dir::CapDir& staging)>;

// How the caller follows and steers one run: the flag that asks it to
// stop and the observers of its commit, its transfers and its expected
// total. The owner's operation handle builds one and hands it to the
// run's options whole.
struct RunHooks {
  InstallCancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  CommitObserver on_commit;               // may be empty
  network::ProgressCallback on_progress;  // may be empty
  OverallBytesObserver on_overall_bytes;  // may be empty
};

struct InstallOptions {
  std::string operation_id;  // names the staging directory and every error about the run
  RequestedVersion version;
  RunHooks hooks;
  std::uint64_t started_at = 0;    // Unix seconds: "now" of the quarantine checks
  FreeSpaceProbe free_space;       // empty: the staging volume's own figure
  network::ProgressPacing pacing;  // how often a download reports progress
  // Artifacts held ready as finished files, taken by a move instead of a
  // transfer (ready_artifacts.hpp); none: every artifact is transferred.
  // Must outlive the operation.
  const ReadyArtifacts* ready = nullptr;
  // Where the install records the identities of the files it hashed as
  // they were staged, so the caller can prove the committed generation as
  // the commit did; none: the install keeps its own.
  std::shared_ptr<StagedIdentities> staged_identities;

  [[nodiscard]] bool cancelled() const { return hooks.cancel->load(std::memory_order_acquire); }
};

// A fresh flag nobody has set, no observers, `started_at` as given.
[[nodiscard]] inline InstallOptions install_options_new(std::string operation_id, RequestedVersion version,
                                                        std::uint64_t started_at) {
  InstallOptions options;
  options.operation_id = std::move(operation_id);
  options.version = std::move(version);
  options.started_at = started_at;
  return options;
}

// `Cancelled` {operation id}: how every step reports a set cancel flag.
[[nodiscard]] inline std::unexpected<protocol::CoreError> operation_cancelled(const InstallOptions& options) {
  return std::unexpected(protocol::CoreError(protocol::CoreError::Cancelled{options.operation_id}));
}

}  // namespace launcher_core::install

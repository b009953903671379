#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/platform_words.hpp"
#include "discovery/ipc_info.hpp"
#include "launcher_generations/launcher_generation_receipt.hpp"
#include "owner_state/owner_lock.hpp"
#include "platform/mount_table.hpp"
#include "platform/services.hpp"
#include "protocol/core_error.hpp"
#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/handoff_process_ops.hpp"
#include "selfupdate_handoff/owner_handoff_arbitration.hpp"
#include "selfupdate_handoff/owner_recovery.hpp"
#include "selfupdate_handoff/recovery_outcome.hpp"
#include "selfupdate_records/launcher_generation_pointer.hpp"
#include "selfupdate_records/self_update_layout.hpp"
#include "selfupdate_records/self_update_records.hpp"

// What the owner's pre-election, generation admission and start-up
// self-check ask of the self-update: a table of operations, so that the
// owner's road is tested against doubles and the self-update can supply
// the real ones without the owner changing.
namespace launcher_core::selfupdate_handoff {

using protocol::CoreError;

// A generation the seeding installed.
struct InstalledLauncherGeneration {
  std::string directory;
  std::string version;
};

enum class SeedDev : std::uint8_t { production, dev };

struct SelfUpdateOperations {
  // <root>/owner-ipc.json, or none when missing or unreadable.
  std::function<std::optional<discovery::IpcInfo>(const selfupdate_records::SelfUpdateLayout& layout)>
      owner_discovery_read;
  // The pre-election observer: the arbitration with the owner's process
  // table, a clock started at `clock` and the observer's control, which
  // knows the epoch of `discovery`.
  std::function<std::expected<HandoffVerdict, CoreError>(const selfupdate_records::SelfUpdateLayout& layout,
                                                         const ClockReadings& clock, const HandoffPolicy& policy,
                                                         const std::optional<discovery::IpcInfo>& discovery)>
      owner_handoff_arbitrate;
  // True when it replaced a pointer left by a previous installation.
  std::function<bool(const selfupdate_records::SelfUpdateLayout& layout, const std::string& exe)>
      discard_stale_generation_pointer;
  std::function<std::expected<std::optional<InstalledLauncherGeneration>, CoreError>(
      const selfupdate_records::SelfUpdateLayout& layout, const std::string& exe, const ClockReadings& clock,
      std::int64_t now, SeedDev dev)>
      seed_generation_install;
  std::function<bool(const selfupdate_records::SelfUpdateLayout& layout)> is_bound_upgrade_child;
  // The start-up recovery under the admission's `lock`. A supervision that
  // gave the lock up to a restarted generation and then took the data root
  // back leaves the lock it holds in its place when the outcome lets this
  // process serve. Once `stop` says so (empty: never), its watch of a
  // restarted generation ends with `Cancelled`.
  std::function<std::expected<RecoveryOutcome, CoreError>(
      const selfupdate_records::SelfUpdateLayout& layout, const ClockReadings& clock, const HandoffPolicy& policy,
      owner_state::OwnerLock& lock, const std::function<bool()>& stop)>
      self_update_recover;
  std::function<std::expected<std::optional<selfupdate_records::SelfUpdateJournal>, CoreError>(
      const selfupdate_records::SelfUpdateLayout& layout, std::int64_t now)>
      journal_read;
  std::function<std::expected<std::optional<selfupdate_records::GenerationPointer>, CoreError>(
      const selfupdate_records::SelfUpdateLayout& layout)>
      generation_pointer_read;
  // The generation's launcher executable.
  std::function<std::expected<std::string, CoreError>(const std::string& generation_dir)> generation_entry_point;
  // The generation directory that holds an executable.
  std::function<std::expected<std::string, CoreError>(const std::string& exe)> generation_dir_from_entry_point;
  // The running executable is the AppImage of the generation, mounted
  // (`appimage` is the outer AppImage the mount was made from, when known).
  std::function<bool(const std::string& exe, const std::string& generation_dir,
                     const std::optional<std::string>& appimage)>
      appimage_generation_self_verify;
  std::function<std::expected<void, CoreError>(const std::string& generation_dir,
                                               const std::optional<std::string>& build_identity)>
      installed_generation_verify;
  // The receipt of the generation, once its files prove the identity it
  // states: what a probe child takes its version and build identity from.
  std::function<std::expected<launcher_generations::GenerationReceipt, CoreError>(const std::string& generation_dir)>
      verified_launcher_generation_receipt;
};

// The owner's table, every operation the self-update's own, over
// `services` (their environment tells a probe child it is one, and is what
// the children a recovery starts inherit; a dev-mode owner's, as
// TAMSEL_DEV_MODE says, may run the recovery's and the observer's windows
// shorter), the mount table of the AppImage self-check, the running
// build's platform, and whether the owner runs in dev mode (a generation
// its recovery restarts is told so): the discovery record and the arbitration of the
// pre-election, the generation pointer read from the data root, the seed of
// a fresh install, the discard of a pointer a previous installation left,
// entry points, the generation self-checks, whether this process is the
// bound upgrade child, the start-up recovery and the journal reader. The
// objects the services and the mount table refer to must outlive the table.
[[nodiscard]] SelfUpdateOperations self_update_operations(const platform::Services& services,
                                                          const platform::MountTable& mounts, catalog::OsName os,
                                                          catalog::ArchName arch, bool dev_owner);

// Sets the table's `self_update_recover` (`owner_recovery_pass`) and its
// `journal_read` (the store's reader). The objects the services refer to
// must outlive the table.
void attach_startup_recovery(SelfUpdateOperations& table, const platform::Services& services,
                             const OwnerRecoverySettings& settings);

}  // namespace launcher_core::selfupdate_handoff

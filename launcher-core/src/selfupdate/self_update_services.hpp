#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/ipc_info.hpp"
#include "owner_state/owner_lock.hpp"
#include "protocol/core_error.hpp"
#include "selfupdate/generation_records.hpp"
#include "selfupdate/handoff_tables.hpp"
#include "selfupdate/recovery_outcome.hpp"
#include "selfupdate/self_update_layout.hpp"
#include "selfupdate/self_update_records.hpp"

// What the owner's pre-election, generation admission and start-up
// self-check ask of the self-update: a table of operations, so that the
// owner's road is tested against doubles and the self-update can supply
// the real ones without the owner changing.
namespace launcher_core::selfupdate {

using protocol::CoreError;

enum class CooperativeShutdownOutcome : std::uint8_t {
  Signaled,
  AlreadyGone,
  RefusedNonceMismatch,
  RefusedCooperative
};
// "Signaled", "AlreadyGone", ...
[[nodiscard]] std::string_view outcome_name(CooperativeShutdownOutcome outcome);

// What a candidate that found the owner lock held must do.
struct ArbitrationVerdict {
  enum class Kind : std::uint8_t { retry, yield, revoked };
  Kind kind = Kind::retry;
  std::string reason;                                                            // yield: why
  std::uint32_t pid = 0;                                                         // revoked: the holder dealt with
  CooperativeShutdownOutcome outcome = CooperativeShutdownOutcome::AlreadyGone;  // revoked
};

// A generation the seeding installed.
struct InstalledGeneration {
  std::string directory;
  std::string version;
};

enum class SeedDev : std::uint8_t { production, dev };

struct SelfUpdateServices {
  // <root>/owner-ipc.json, or none when missing or unreadable.
  std::function<std::optional<discovery::IpcInfo>(const SelfUpdateLayout& layout)> owner_discovery_read;
  std::function<std::expected<ArbitrationVerdict, CoreError>(const SelfUpdateLayout& layout, const ClockReadings& clock,
                                                             const HandoffPolicy& policy,
                                                             const std::optional<discovery::IpcInfo>& discovery)>
      owner_handoff_arbitrate;
  // True when it replaced a pointer left by a previous installation.
  std::function<bool(const SelfUpdateLayout& layout, const std::string& exe)> discard_stale_generation_pointer;
  std::function<std::expected<std::optional<InstalledGeneration>, CoreError>(
      const SelfUpdateLayout& layout, const std::string& exe, const ClockReadings& clock, std::int64_t now,
      SeedDev dev)>
      seed_generation_install;
  std::function<bool(const SelfUpdateLayout& layout)> is_bound_upgrade_child;
  std::function<std::expected<RecoveryOutcome, CoreError>(const SelfUpdateLayout& layout, const ClockReadings& clock,
                                                          const HandoffPolicy& policy, const owner::OwnerLock& lock)>
      self_update_recover;
  std::function<std::expected<std::optional<SelfUpdateJournal>, CoreError>(const SelfUpdateLayout& layout,
                                                                           std::int64_t now)>
      journal_read;
  std::function<std::expected<std::optional<GenerationPointer>, CoreError>(const SelfUpdateLayout& layout)>
      generation_pointer_read;
  // The generation's launcher executable.
  std::function<std::expected<std::string, CoreError>(const std::string& generation_dir)> generation_entry_point;
  // The generation directory that holds an executable.
  std::function<std::expected<std::string, CoreError>(const std::string& exe)> generation_dir_from_entry_point;
  std::function<bool(const std::string& exe, const std::string& generation_dir,
                     const std::optional<std::string>& appimage, const std::string& mount_table)>
      appimage_generation_self_verify;
  std::function<std::expected<void, CoreError>(const std::string& generation_dir,
                                               const std::optional<std::string>& build_identity)>
      installed_generation_verify;
};

// Until the rest of the self-update lands: no pointer is ever read or
// written, nothing is seeded, the arbitration always lets the candidate
// contend again; the start-up recovery and the journal reader are not
// filled in (`attach_startup_recovery` sets them). On a fresh data root the
// running executable serves. The entry point of a generation is
// "<dir>/tamsel-launcher", its directory the executable's parent.
[[nodiscard]] SelfUpdateServices self_update_stand_in();

}  // namespace launcher_core::selfupdate

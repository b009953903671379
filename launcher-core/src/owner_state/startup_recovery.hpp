#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "owner_state/owner_state.hpp"
#include "platform/clock.hpp"
#include "platform/file_system.hpp"
#include "platform/process_identity.hpp"
#include "platform/services.hpp"

// Start-up instance recovery: before the owner serves, it settles the
// instance records a previous owner left in `<root>/instances`. Records of
// processes that are verifiably gone are removed; surviving game clients
// get their claims back and wait in `live_instances` for supervision to
// adopt them; every record that cannot be settled moves to
// `instances/quarantine`, and what it names stays reserved. Whatever needs
// a person becomes a recovery barrier.
//
// Runs once per owner process on the fresh owner state, before it is
// shared, on the start-up task (the owner lock is held); takes no lock.
namespace launcher_core::owner_state {

inline constexpr std::string_view kInstancesDir = "instances";
inline constexpr std::string_view kQuarantineDir = "quarantine";
// Instance records are small; a larger file is not read as one.
inline constexpr std::size_t kInstanceRecordReadLimit = std::size_t{1} << 20;
// The time the process examinations may take, all records together.
inline constexpr std::chrono::seconds kRecoveryBudget{30};

struct RecoveryOptions {
  // Tested between records only: one slow record is never interrupted, and
  // records after the deadline are quarantined without examining their
  // processes.
  std::chrono::nanoseconds budget = kRecoveryBudget;
};

struct RecoverySummary {
  std::uint64_t reconciled = 0;
  std::uint64_t quarantined = 0;
  std::uint64_t removed = 0;
  friend bool operator==(const RecoverySummary&, const RecoverySummary&) = default;
};

// Moves the record `name` of `instances` into `instances/quarantine`
// (created when missing). Never replaces a file there: a name already taken
// gets a number before its extension ("<id>.1.json", "<id>.2.json", ...).
// When the move cannot be made, the record is copied (synced) and then
// removed from `instances`. A link or special file moves as itself and is
// never followed. Returns the path it now has, or none when it still lies
// in `instances` (or only the copy was made).
[[nodiscard]] std::optional<std::string> quarantine_instance_record(platform::Directory& instances,
                                                                    std::string_view name);

// The whole recovery: loads the recovery status and the activation journal,
// reserves what quarantined records name, settles every record, persists
// both records and publishes ReconciliationComplete when survivors were
// reconciled. Fails only with the errors of the two records' load and
// persist, "instances path is not a directory: {}" and "cannot scan
// instances at {}: {}"; the owner then refuses to start. The services'
// clock gives the deadline (steady) and record names (wall), their probe
// the verdicts on recorded processes.
[[nodiscard]] std::expected<RecoverySummary, CoreError> startup_instance_recovery(OwnerState& state,
                                                                                  const platform::Services& services,
                                                                                  const std::string& data_root,
                                                                                  const RecoveryOptions& options = {});

// The instance ids whose snapshots and monitor files the start-up sweep
// must keep: live instances, the holders of quarantine reservations and
// the names of the quarantined records. Listing failures are ignored.
[[nodiscard]] std::set<std::string> startup_sweep(const OwnerState& state, platform::FileSystem& fs,
                                                  const std::string& data_root);

}  // namespace launcher_core::owner_state

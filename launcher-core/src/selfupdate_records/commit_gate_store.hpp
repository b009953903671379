#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "platform/file_system.hpp"
#include "platform/process_identity.hpp"
#include "selfupdate_records/commit_gate_records.hpp"
#include "selfupdate_records/record_store.hpp"

// Commit gates on disk: a gate comes into being by one hard link, which
// succeeds for exactly one publisher however many race for the name, and
// changes only by being removed and linked anew.
namespace launcher_core::selfupdate_records {

// A copy of the gate naming this process as its claimant (its pid and
// captured identity), so a later contender can tell whether the publisher
// still runs. When this process's identity cannot be captured, or its start
// time does not fit the gate's 64 bits, the claimant stays as it was.
[[nodiscard]] CommitGate commit_gate_stamp_claimant(const CommitGate& gate, const platform::ProcessProbe& probe);

// Publishes the gate at `gate_path`, first publisher wins: the gate goes to
// a temporary file beside it ("<gate name>.tmp.<pid>-<counter>", created
// exclusively, written and synced), which is hard-linked to the gate's name
// and removed again; the folder is synced before the gate is read back.
// True when this call's link made the gate and the gate now holds exactly
// these bytes; false when a gate was already there (whatever it holds) or
// the gate read back is not this one. Failures are `Io`: "commit gate path
// has no file name: {}", "commit gate temp create failed at {}: {}",
// "commit gate temp write failed at {}: {}", "commit gate temp sync failed
// at {}: {}", "commit gate publish failed at {}: {}". No temporary file is
// left behind by a return of any kind.
[[nodiscard]] SelfUpdateResult<bool> commit_gate_publish(platform::FileSystem& fs, const std::string& gate_path,
                                                         const CommitGate& gate);

// Removes the gate at `gate_path` (a missing one is fine; otherwise "stale
// commit gate remove failed at {}: {}") and publishes `gate` in its place.
// Whether the old gate was stale is the caller's decision.
[[nodiscard]] SelfUpdateResult<bool> commit_gate_replace_stale(platform::FileSystem& fs, const std::string& gate_path,
                                                               const CommitGate& gate);

// True only on positive evidence that the gate's claimant is gone: its pid
// now runs as another process (another start time or boot), or no process
// has that pid, or the process has ended (a zombie). A gate that names no
// claimant (pid 0 or above 32 bits, or no boot identity) and every case in
// doubt (a process whose start cannot be read, a process table this process
// cannot see itself in) leave the gate standing: false.
[[nodiscard]] bool commit_gate_claimant_is_stale(const CommitGate& gate, const platform::ProcessProbe& probe);

}  // namespace launcher_core::selfupdate_records

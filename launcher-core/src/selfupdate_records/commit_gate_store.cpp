#include "selfupdate_records/commit_gate_store.hpp"

#include <fmt/format.h>

#include <atomic>
#include <limits>

#include "platform/current_process.hpp"
#include "platform/path_parts.hpp"
#include "selfupdate_records/internal/store_failure.hpp"

namespace launcher_core::selfupdate_records {
namespace {

using internal::store_failure;
using protocol::io_failure;

// Taken once per publication, so that publications of one process never
// share a temporary name; another process differs by its pid.
std::atomic<std::uint64_t> publication_counter{0};

}  // namespace

CommitGate commit_gate_stamp_claimant(const CommitGate& gate, const platform::ProcessProbe& probe) {
  CommitGate stamped = gate;
  const std::uint32_t self = platform::ProcessProbe::self_pid();
  const auto identity = probe.capture(self);
  if (identity && instances::fits_64_bits(identity->process_start_time_nanos)) stamped.stamp_claimant(self, identity);
  return stamped;
}

SelfUpdateResult<bool> commit_gate_publish(platform::FileSystem& fs, const std::string& gate_path,
                                           const CommitGate& gate) {
  const std::string bytes = commit_gate_write_json(gate);
  const platform::PathParts parts = platform::split_path(gate_path);
  if (!platform::is_valid_entry_name(parts.name)) {
    return io_failure(fmt::format("commit gate path has no file name: {}", gate_path));
  }
  const std::string temp = fmt::format("{}.tmp.{}-{}", parts.name, platform::current_process_id(),
                                       publication_counter.fetch_add(1, std::memory_order_relaxed));
  auto dir = fs.open_directory(parts.parent);
  if (!dir) return store_failure("commit gate temp create", fmt::format("{}/{}", parts.parent, temp), dir.error());
  const std::string temp_path = (*dir)->child_path(temp);
  // Whatever happens after its creation, the temporary file goes: the gate
  // keeps its own name for the file, and a loser's bytes were never a gate.
  auto drop_temp = [&] { (void)(*dir)->unlink(temp); };

  {
    auto file = (*dir)->create_file(temp, platform::kPrivateFileMode);
    if (!file) return store_failure("commit gate temp create", temp_path, file.error());
    if (auto written = platform::write_all(**file, bytes); !written) {
      drop_temp();
      return store_failure("commit gate temp write", temp_path, written.error());
    }
    // On stable storage before the link makes it the gate.
    auto synced = (*file)->sync();
    if (synced) synced = (*file)->close();
    if (!synced) {
      drop_temp();
      return store_failure("commit gate temp sync", temp_path, synced.error());
    }
  }

  // The one step that decides a race: a link fails on any existing name.
  if (auto linked = (*dir)->link(temp, parts.name); !linked) {
    drop_temp();
    if (linked.error().kind() == platform::IoKind::already_exists) return false;
    return store_failure("commit gate publish", gate_path, linked.error());
  }
  drop_temp();
  // The gate must be durable before anyone acts on having won it: a crash
  // could otherwise take the link back and let a second claimant win.
  if (auto synced = (*dir)->sync(); !synced) return store_failure("commit gate publish", gate_path, synced.error());
  auto held = (*dir)->read_file(parts.name, kRecordReadLimit);
  return held && held->bytes == bytes;
}

SelfUpdateResult<bool> commit_gate_replace_stale(platform::FileSystem& fs, const std::string& gate_path,
                                                 const CommitGate& gate) {
  const platform::PathParts parts = platform::split_path(gate_path);
  if (!platform::is_valid_entry_name(parts.name)) {
    return io_failure(fmt::format("commit gate path has no file name: {}", gate_path));
  }
  auto dir = fs.open_directory(parts.parent);
  if (!dir) {
    if (!dir.error().not_found()) return store_failure("stale commit gate remove", gate_path, dir.error());
  } else if (auto removed = (*dir)->unlink(parts.name); !removed && !removed.error().not_found()) {
    return store_failure("stale commit gate remove", gate_path, removed.error());
  }
  return commit_gate_publish(fs, gate_path, gate);
}

bool commit_gate_claimant_is_stale(const CommitGate& gate, const platform::ProcessProbe& probe) {
  if (gate.claimant_pid == 0 || gate.claimant_pid > std::numeric_limits<std::uint32_t>::max() ||
      gate.claimant_boot_identity.empty()) {
    return false;
  }
  const auto pid = static_cast<std::uint32_t>(gate.claimant_pid);
  const platform::CreationTimeProbe seen = probe.creation_time(pid);
  if (seen.state == platform::ProcessLiveness::alive) {
    if (!seen.times_known) return false;
    if (seen.creation_nanos != gate.claimant_start_nanos) return true;
    // The same start under another boot is another process, unless this
    // probe cannot read the boot it runs in.
    const std::string boot = probe.boot_identity();
    return boot != gate.claimant_boot_identity && boot != platform::kUnknownBootIdentity;
  }
  // Gone means: no process has the pid, or it has ended (a zombie). The
  // probe calls pids below 2 dead by rule, which says nothing of a claimant,
  // and "no such process" only counts from a probe that sees this very
  // process in the process table it reads.
  if (pid < 2 || probe.liveness(pid) != platform::ProcessLiveness::dead) return false;
  return probe.liveness(platform::ProcessProbe::self_pid()) == platform::ProcessLiveness::alive;
}

}  // namespace launcher_core::selfupdate_records

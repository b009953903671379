/*
 * Builds the list from the owner registry while holding the owner state, and reads the live table
 * inside that hold so each record is matched with its live entry, if any. Records are filtered by
 * game when one is given. `listed_status` judges the status, and a window title is filled in only
 * when the pid still proves to be the expected process.
 */
#include <algorithm>

#include "supervision/process_presence.hpp"
#include "supervision/supervisor.hpp"

// The list of the instances the owner knows, with the status each record
// gives, or "unknown" when a client said to run no longer matches its
// process.
namespace launcher_core::supervision {

namespace {

// A launched client still runs as the process spawned: open, running, and
// created exactly when the spawn recorded.
bool live_child_matches(const platform::ProcessProbe& probe, const LiveInstance& live) {
  // Pids 0 and 1 never count as a launched child. A process that is not plainly running fails the
  // match before its creation time is read.
  if (live.pid < 2 || process_presence(live.pid) != ProcessPresence::running) return false;
  const auto created = probe.creation_time(live.pid);
  return created.state == platform::ProcessLiveness::alive && created.times_known &&
         created.creation_nanos == live.identity.process_start_time_nanos;
}

// A non-live status is returned as recorded. A live status is kept only when the process still
// matches: by the stricter creation-time check for a child of this supervisor, or else by the
// record's own identity. A record without an identity cannot be checked and keeps its status.
std::string listed_status(const platform::ProcessProbe& probe, const InstanceRecord& record, const LiveInstance* live) {
  if (!is_live_status(record.status)) return record.status;
  if (live) return live_child_matches(probe, *live) ? record.status : "unknown";
  const auto identity = record.identity();
  if (!identity) return record.status;
  return current_identity(probe, record.pid) == identity ? record.status : "unknown";
}

}  // namespace

instances::SupervisorResult<protocol::ListInstancesResponse> Supervisor::list_instances(
    const std::optional<std::string>& game) {
  auto state = owner_state_lock(*this);
  if (!state) return std::unexpected(state.error());
  const auto windows = supervisor_window_ops(*this);
  protocol::ListInstancesResponse response;
  tables->live_instances.with([&](auto& live_table) {
    for (const auto& [id, record] : (*state)->live_instances) {
      if (game && record.game != *game) continue;
      const auto live_it = live_table.find(id);
      const LiveInstance* live = live_it == live_table.end() ? nullptr : &live_it->second;
      protocol::InstanceSummary summary{id,
                                        record.game,
                                        record.channel,
                                        record.profile,
                                        record.pid,
                                        listed_status(services.processes, record, live),
                                        record.version_digest,
                                        std::nullopt};
      if (is_live_status(summary.status)) {
        // The live entry's pid and identity are preferred over the record's, and the record is the
        // fallback for clients without a live entry.
        const std::uint32_t pid = live ? live->pid : record.pid;
        const auto identity = live ? std::optional<ProcessIdentity>(live->identity) : record.identity();
        if (identity && current_identity(services.processes, pid) == identity)
          summary.window_title = windows->title_by_pid(pid);
      }
      response.instances.push_back(std::move(summary));
    }
  });
  // The response is ordered by instance id, whatever order the registry yields.
  std::ranges::sort(response.instances, {}, &protocol::InstanceSummary::instance_id);
  return response;
}

}  // namespace launcher_core::supervision

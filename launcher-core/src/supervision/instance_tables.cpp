/*
 * Helpers over the shared instance tables: the record word of an exit outcome, a polling wait for
 * an instance's exit entry that never holds the table lock across a sleep, and the test for a
 * record an adoption watch may take over.
 */
#include "supervision/instance_tables.hpp"

#include "platform/poll_until.hpp"

namespace launcher_core::supervision {

std::string_view exit_status_word(ExitOutcome outcome) {
  switch (outcome) {
    case ExitOutcome::stopped:
      return "stopped";
    case ExitOutcome::crashed:
      return "crashed";
    case ExitOutcome::failed:
      return "failed";
    case ExitOutcome::timeout:
      return "timeout";
  }
  // Reached only for a value outside the four enumerators, which is then reported as a crash.
  return "crashed";
}

std::optional<InstanceExit> wait_exit_entry(platform::Clock& clock, InstanceTables& tables,
                                            std::string_view instance_id, std::chrono::milliseconds timeout,
                                            std::chrono::milliseconds poll) {
  const std::string id(instance_id);
  std::optional<InstanceExit> entry;
  platform::poll_until(clock, timeout, poll, [&] {
    // The entry is copied out under the lock, so the caller keeps it after the lock is dropped.
    entry = tables.exited_instances.with([&](auto& exited) -> std::optional<InstanceExit> {
      if (auto it = exited.find(id); it != exited.end()) return it->second;
      return std::nullopt;
    });
    return entry.has_value();
  });
  return entry;
}

bool is_adoption_candidate(const InstanceRecord& record,
                           const std::unordered_map<std::string, LiveInstance>& live_instances) {
  return is_live_status(record.status) && !live_instances.contains(record.instance_id);
}

}  // namespace launcher_core::supervision

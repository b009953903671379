/*
 * Keeps the operation entries behind one mutex. Entries are registered by `track` at admission or
 * by `attach` at worker start, get `record_committed` on commit and `finish` at the end, and the
 * map is pruned on each attach and finish. `finish` stamps a process-wide sequence so that pruning
 * drops the earliest finishes first.
 */
#include "api/operation_registry.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "command_table/command_visit.hpp"

namespace launcher_core::api {

namespace {

// Clamps a finish later than `now` to age 0: finished at 120, now 100 gives 0.
std::uint64_t age_at(std::uint64_t now, std::uint64_t finished_at) { return finished_at > now ? 0 : now - finished_at; }

}  // namespace

void prune_operation_registry(OperationMap& operations, std::uint64_t now, const PruneLimits& limits) {
  std::erase_if(operations, [&](const auto& item) {
    const OperationEntry& entry = item.second;
    // With the default limit, an entry finished at 1,000 stays while `now` is 87,400 (age exactly
    // 86,400) and is removed at 87,401.
    return entry.finished() && age_at(now, *entry.finished_at) > limits.max_age_secs;
  });

  std::vector<std::pair<std::uint64_t, OperationMap::iterator>> finished;
  for (auto it = operations.begin(); it != operations.end(); ++it) {
    if (!it->second.finished()) continue;
    // A missing sequence sorts as the maximum, so that entry goes last.
    finished.emplace_back(it->second.finish_sequence.value_or(std::numeric_limits<std::uint64_t>::max()), it);
  }
  if (finished.size() <= limits.max_finished) return;
  const std::size_t excess = finished.size() - limits.max_finished;
  // Only the excess is put in order: with 1,030 finished entries and a limit of 1,024, the six
  // lowest sequences come first and are erased.
  std::partial_sort(finished.begin(), finished.begin() + static_cast<std::ptrdiff_t>(excess), finished.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
  // Erasing from an unordered_map invalidates only the erased iterator, so the other stored
  // iterators stay usable.
  for (std::size_t i = 0; i < excess; ++i) operations.erase(finished[i].second);
}

CancelFlag OperationRegistry::track(const std::string& operation_id) {
  std::lock_guard lock(mutex_);
  auto it = operations_.find(operation_id);
  // A running entry is reused, so the new run shares the cancel flag of the one already running.
  if (it != operations_.end() && !it->second.finished()) return it->second.cancel;
  OperationEntry fresh;
  // The flag is copied before the entry is moved into the map.
  CancelFlag flag = fresh.cancel;
  operations_.insert_or_assign(operation_id, std::move(fresh));
  return flag;
}

CancelFlag OperationRegistry::attach(const std::string& operation_id, std::uint64_t now) {
  std::lock_guard lock(mutex_);
  prune_operation_registry(operations_, now);
  auto it = operations_.find(operation_id);
  if (it == operations_.end() || it->second.finished()) {
    it = operations_.insert_or_assign(operation_id, OperationEntry{}).first;
  }
  it->second.attached = true;
  return it->second.cancel;
}

void OperationRegistry::finish(const std::string& operation_id, std::uint64_t now) {
  std::lock_guard lock(mutex_);
  auto it = operations_.find(operation_id);
  if (it != operations_.end()) {
    // An unknown id is not added, but the map is still pruned.
    it->second.finished_at = now;
    it->second.finish_sequence = next_finish_sequence();
  }
  prune_operation_registry(operations_, now);
}

void OperationRegistry::record_committed(const std::string& operation_id, protocol::CommittedInstallIdentity identity) {
  std::lock_guard lock(mutex_);
  auto it = operations_.find(operation_id);
  if (it != operations_.end()) it->second.committed = std::move(identity);
}

std::uint64_t next_finish_sequence() {
  static std::atomic<std::uint64_t> counter{0};
  // Relaxed order is enough because only the increments themselves must be distinct and
  // increasing.
  return counter.fetch_add(1, std::memory_order_relaxed);
}

AdmissionObserver track_install_operation_hook(std::shared_ptr<OperationRegistry> registry) {
  return [registry = std::move(registry)](const command_table::CommandRow& row, std::string_view operation_id) {
    // The returned cancel flag is not needed here; only the registration matters.
    if (command_table::is_row_of<command_table::InstallUpdate>(row)) (void)registry->track(std::string(operation_id));
  };
}

install::CommitObserver record_committed_install(std::shared_ptr<OperationRegistry> registry, std::string operation_id,
                                                 std::string game) {
  return [registry = std::move(registry), operation_id = std::move(operation_id),
          game = std::move(game)](const install::InstallOutcome& outcome) {
    registry->record_committed(operation_id,
                               protocol::CommittedInstallIdentity{operation_id, game, outcome.generation});
  };
}

}  // namespace launcher_core::api

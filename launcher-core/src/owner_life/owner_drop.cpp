#include "discovery/discovery_record.hpp"
#include "log/log.hpp"
#include "owner_life/internal/background_tasks.hpp"
#include "platform/poll_until.hpp"

namespace launcher_core::owner_life {

// Runs on whichever thread gives the server up, and may block it for the
// drop budgets (about 12 s with the owner's values). A server that was
// never completed (a test's partial one) has nothing to settle.
LiveOwner::~LiveOwner() {
  if (!context || !authority || !shutdown || !tasks || !scheduler_stop || !scheduler_in_flight) return;
  const LifeTimings& t = timings;
  // Each settle sleeps this thread between its checks, on the services'
  // clock, until its check holds or its budget has passed.
  platform::Clock& clock = context->services().clock;
  scheduler_stop->store(true);
  if (auto accepting = std::exchange(accept_task, std::nullopt)) accepting->abort();
  authority->fence();
  shutdown->announce();

  // The handles stay in the set: whoever joins them later still can.
  bool aborted = platform::poll_until(clock, t.drop_task_lock, t.drop_task_lock_check, [&] {
    std::unique_lock lock(tasks->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    for (auto& task : tasks->tasks) task.abort();
    return true;
  });
  if (!aborted) log::warn(kLogTarget, "could not lock task set for abort; admitted leases keep the OS lock pinned");

  if (!platform::poll_until(clock, t.drop_scheduler, t.scheduler_check,
                            [&] { return scheduler_in_flight->load() == 0; })) {
    log::warn(kLogTarget,
              "scheduler poll still in flight after settle budget; stopped polls persist nothing, but the worker "
              "outlived unpublish");
  }
  if (discovery) discovery->withdraw();
  (void)platform::poll_until(clock, t.drop_leases, t.lease_check, [&] { return authority->leases() == 0; });
  if (owner_lock) {
    std::lock_guard lock(owner_lock->mutex);
    owner_lock->lock.reset();
  }
}

}  // namespace launcher_core::owner_life

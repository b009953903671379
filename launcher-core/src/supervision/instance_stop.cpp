/*
 * Stops an instance by one of three paths, tried in order. An exit entry the reaper already
 * recorded answers at once. A client in the live table goes through `LiveStop`, which raises the
 * shared stop flag, tries a window close unless forced, and escalates to process-tree kills while
 * waiting for the reaper's exit entry. Any other record in the owner registry goes through
 * `RecordedStop`, which kills and polls the process itself, because no reaper watches it, and then
 * retires the record through `stop_finalize`. `stop_finalize` records the end in
 * `exited_instances` and waits briefly for the adoption watch of the id to release it.
 */
#include "supervision/instance_stop.hpp"

#include <fmt/format.h>

#include "instances/launch_dirs.hpp"
#include "instances/monitor_files.hpp"
#include "platform/poll_until.hpp"
#include "protocol/core_event.hpp"
#include "supervision/instance_record_publish.hpp"
#include "supervision/process_presence.hpp"
#include "supervision/process_tree_kill.hpp"

namespace launcher_core::supervision {

namespace {

using protocol::CoreError;
using protocol::StopInstanceResponse;
using StopResult = instances::SupervisorResult<StopInstanceResponse>;

StopInstanceResponse stopped(const std::string& id, std::optional<std::int32_t> exit_code) {
  return StopInstanceResponse{id, true, exit_code};
}

// A zero timeout makes this a single look at the exit table, with no waiting.
std::optional<InstanceExit> exit_entry(Supervisor& supervisor, const std::string& id) {
  return wait_exit_entry(supervisor.services.clock, *supervisor.tables, id, std::chrono::milliseconds(0));
}

// What a live stop works with, copied out of `live_instances`.
struct LiveCopy {
  std::uint32_t pid = 0;
  ProcessIdentity identity;
  SharedFlag stop_requested;
  SharedFlag close_requested;
};

// Every answer is a stopped response, a not-stopped response (the graceful close is still
// pending), `Conflict` when a signal was refused, or `Io` when the process outlived the
// escalation.
class LiveStop {
 public:
  LiveStop(Supervisor& supervisor, std::string id, LiveCopy live)
      : supervisor_(supervisor), id_(std::move(id)), live_(std::move(live)) {}

  StopResult run(instances::StopMode mode) {
    // The flag is raised before any signal, so the reaper, which shares it, treats the coming end
    // as one that was asked for.
    live_.stop_requested->exchange(true);
    if (mode == instances::StopMode::force) {
      if (auto killed = kill(); !killed) return resolve_after_refusal(killed.error());
      // The reaper gets the grace to record the end before a second kill.
      return escalate();
    }
    bool closed = false;
    // A close is attempted only while the pid still names this client, and `close_requested` is
    // raised only when at least one window was asked to close.
    if (still_same()) {
      auto windows = supervisor_window_ops(supervisor_);
      (void)windows->focus_by_pid(live_.pid);
      closed = windows->close_by_pid(*supervisor_process_ops(supervisor_), live_.pid, live_.identity) > 0;
      if (closed) live_.close_requested->store(true);
    }
    // The first grace lets a client that closed promptly be reported with the exit code the reaper
    // recorded.
    if (auto entry = wait_exit(supervisor_.stop_grace)) return stopped(id_, entry->exit_code);
    const bool same = still_same();
    if (closed && same) {
      // The client got the request and is still closing (a game saving
      // its world, say) or declined it: a graceful stop forces nothing, and
      // an end the client comes to later is its own, not this stop's
      // (unless the request brought it about: `close_requested`).
      live_.stop_requested->store(false);
      return StopInstanceResponse{id_, false, std::nullopt};
    }
    // A pid that now names another process is never signalled. `resolve_after_refusal` still
    // reports a stop if the client is gone.
    if (!same)
      return resolve_after_refusal(fmt::format("instance '{}' process identity changed; refusing to signal", id_));
    // No request could reach the client: one more grace before the kill.
    return escalate();
  }

 private:
  std::expected<void, std::string> kill() {
    return process_tree_kill(*supervisor_process_ops(supervisor_), live_.pid, live_.identity, true,
                             supervisor_.services.clock);
  }

  // The pid still names the client this stop was asked for.
  bool still_same() const { return current_identity(supervisor_.services.processes, live_.pid) == live_.identity; }

  // The reaper's exit entry, looked for until `timeout` has passed.
  std::optional<InstanceExit> wait_exit(std::chrono::milliseconds timeout) {
    return wait_exit_entry(supervisor_.services.clock, *supervisor_.tables, id_, timeout, supervisor_.waits.poll);
  }

  // The grace for the end, then the kill and the wait for its record.
  StopResult escalate() {
    // For example, with a 5 s grace and 2 s extra, a force stop kills, waits up to 5 s, kills
    // again and waits up to 7 s for the reaper's entry.
    if (auto entry = wait_exit(supervisor_.stop_grace)) return stopped(id_, entry->exit_code);
    if (auto killed = kill(); !killed) return resolve_after_refusal(killed.error());
    if (auto entry = wait_exit(supervisor_.stop_grace + supervisor_.waits.escalation_extra)) {
      return stopped(id_, entry->exit_code);
    }
    // With no entry after the second wait, the stop fails only when the pid is above 1, not known
    // dead and still the same process. Otherwise the client is taken as ended, with no exit code.
    const auto liveness = supervisor_.services.processes.liveness(live_.pid);
    if (live_.pid >= 2 && liveness != platform::ProcessLiveness::dead && still_same()) {
      return std::unexpected(CoreError::Io{fmt::format("instance '{}' did not terminate after escalation", id_)});
    }
    return stopped(id_, std::nullopt);
  }

  // A signal was refused: a client that still runs (or cannot be told
  // apart from one) is a conflict; one that is gone is stopped.
  StopResult resolve_after_refusal(std::string message) {
    // An exit entry recorded in the meantime wins over the refusal.
    if (auto entry = exit_entry(supervisor_, id_)) return stopped(id_, entry->exit_code);
    // A process whose presence is unknown counts as still running here, so the refusal becomes a
    // `Conflict`.
    if (process_presence(live_.pid) != ProcessPresence::gone) {
      return std::unexpected(CoreError::Conflict{std::move(message)});
    }
    // For a process that is gone, the live entry is erased here so that a later stop does not take
    // the live path again. The reaper then gets `gone_exit_wait` to supply an exit code.
    supervisor_.tables->live_instances.with([&](auto& live) { live.erase(id_); });
    auto entry = wait_exit(supervisor_.waits.gone_exit_wait);
    return stopped(id_, entry ? entry->exit_code : std::nullopt);
  }

  Supervisor& supervisor_;
  std::string id_;
  LiveCopy live_;
};

// The end is confirmed when the process is dead, or when its identity is readable and differs,
// meaning the pid was reused. An unreadable identity on a live pid confirms nothing.
bool termination_confirmed(bool dead, const std::optional<ProcessIdentity>& current, const ProcessIdentity& expected) {
  if (dead) return true;
  if (!current) return false;
  return *current != expected;
}

class RecordedStop {
 public:
  RecordedStop(Supervisor& supervisor, InstanceRecord record, ProcessIdentity identity)
      : supervisor_(supervisor),
        record_(std::move(record)),
        identity_(std::move(identity)),
        probe_(supervisor_identity_probe(supervisor)) {}

  // Adopted clients have no reaper, so this stop watches the process itself and always reports a
  // stop without an exit code.
  StopResult run() {
    const auto& waits = supervisor_.waits;
    auto& clock = supervisor_.services.clock;
    if (auto killed = kill(); !killed) return resolve_after_refusal(killed.error());
    // The deadline is taken before the wait. A second kill is sent only if the first wait returned
    // within `second_kill_window` after the grace. For example, with a 5 s grace and 1 s window, a
    // wait that returns at 5 s leads to a second kill, while one that overran to 6.5 s skips
    // straight to the final check.
    const auto deadline = clock.now_steady() + supervisor_.stop_grace;
    if (wait_process_gone(supervisor_.stop_grace)) return finalized();
    if (clock.now_steady() < deadline + waits.second_kill_window) {
      if (auto killed = kill(); !killed) return resolve_after_refusal(killed.error());
      if (wait_process_gone(supervisor_.stop_grace + waits.escalation_extra)) return finalized();
    }
    // After the kills, an unreadable identity on a live pid is a `Conflict` that leaves the record
    // in place. A readable, unchanged identity is `Io`.
    const auto current = probe_.identity_of(record_.pid);
    const bool dead =
        record_.pid < 2 || supervisor_.services.processes.liveness(record_.pid) == platform::ProcessLiveness::dead;
    if (termination_confirmed(dead, current, identity_)) return finalized();
    if (!current) {
      return std::unexpected(
          CoreError::Conflict{fmt::format("instance '{}' identity unresolvable after escalation (pid {}); record and "
                                          "leases retained",
                                          record_.instance_id, record_.pid)});
    }
    return std::unexpected(
        CoreError::Io{fmt::format("instance '{}' did not terminate after escalation", record_.instance_id)});
  }

 private:
  std::expected<void, std::string> kill() {
    return process_tree_kill(*supervisor_process_ops(supervisor_), record_.pid, identity_, true,
                             supervisor_.services.clock);
  }

  // Whether the recorded process ended, or the pid came to name another
  // process, within `timeout`.
  bool wait_process_gone(std::chrono::milliseconds timeout) {
    // Pids 0 and 1 are never waited on and count as gone at once.
    if (record_.pid <= 1) return true;
    return platform::poll_until(supervisor_.services.clock, timeout, supervisor_.waits.poll, [&] {
      const auto current = probe_.identity_of(record_.pid);
      const bool gone = process_presence(record_.pid) == ProcessPresence::gone;
      // With a readable identity, the process counts as gone when it has vanished or the pid names
      // another process. Without one, only its vanishing counts.
      return current ? gone || *current != identity_ : gone;
    });
  }

  // A refused kill is a `Conflict` only while the pid is above 1, not gone, and still the same
  // process or unidentifiable. A vanished or reused pid retires the record.
  StopResult resolve_after_refusal(std::string message) {
    const auto current = probe_.identity_of(record_.pid);
    if (record_.pid > 1 && process_presence(record_.pid) != ProcessPresence::gone) {
      if (!current || *current == identity_) return std::unexpected(CoreError::Conflict{std::move(message)});
    }
    return finalized();
  }

  StopResult finalized() {
    stop_finalize(supervisor_, record_);
    return stopped(record_.instance_id, std::nullopt);
  }

  Supervisor& supervisor_;
  InstanceRecord record_;
  ProcessIdentity identity_;
  IdentityProbe probe_;
};

// The record is copied under the owner state, and that hold ends before any signal is sent.
StopResult stop_recorded(Supervisor& supervisor, const std::string& id) {
  std::optional<InstanceRecord> record;
  {
    auto state = owner_state_lock(supervisor);
    if (!state) return std::unexpected(state.error());
    if (auto it = (*state)->live_instances.find(id); it != (*state)->live_instances.end()) record = it->second;
  }
  if (!record) return std::unexpected(CoreError::NotFound{"instance", id});
  // A record that is no longer live is reported as stopped and left untouched.
  if (!is_live_status(record->status)) return stopped(id, std::nullopt);
  // The request is recorded before the identity check and before any signal.
  // `adopted_watch_release` drops it when the watch of this id ends.
  supervisor.tables->adopted_stop_requests.with([&](auto& requests) { requests.insert(id); });
  auto identity = record->identity();
  if (!identity) {
    return std::unexpected(CoreError::Conflict{
        fmt::format("instance '{}' has no native process identity; refusing to signal a possibly reused PID", id)});
  }
  return RecordedStop(supervisor, std::move(*record), std::move(*identity)).run();
}

}  // namespace

// Under the owner state, a record that is missing or no longer live ends the finalize at once,
// with no exit entry and no wait. If the owner state cannot be held, that block is skipped, but
// the exit entry and the wait still happen.
void stop_finalize(Supervisor& supervisor, const InstanceRecord& record) {
  const std::string& id = record.instance_id;
  if (auto state = owner_state_lock(supervisor)) {
    auto& registry = (*state)->live_instances;
    auto it = registry.find(id);
    if (it == registry.end() || !is_live_status(it->second.status)) return;
    // A client stopped while still "starting" also abandons its install attempt, when an install
    // store exists and the abandon callback is set.
    if (it->second.status == "starting") {
      if (auto store = supervisor_install_store(supervisor)) {
        auto accounting = supervisor_install_accounting(supervisor, *store);
        if (accounting.abandon_attempt_locked) {
          (void)accounting.abandon_attempt_locked(it->second.game, it->second.channel, id);
        }
      }
    }
    // The ack directory is removed and the record is published as "stopped", with any publish
    // error ignored. Then the instance's attempt tracking, runtime pin and profile-writer lease
    // are dropped, and `InstanceStopped` is announced with no code.
    instances::ack_dir_remove(supervisor.services.files, supervisor.data_root, id);
    it->second.status = "stopped";
    (void)instance_record_publish(supervisor.services.files, supervisor.data_root, it->second);
    (*state)->untrack_pending_attempt(id);
    (*state)->unpin_instance_runtime(id);
    (*state)->release_profile_writer_lease(id);
    (*state)->publish_event(protocol::CoreEvent::InstanceStopped{id, std::nullopt});
  }
  // The log tail is read after the owner state is released.
  std::string tail = instances::monitor_log_tail_read(supervisor.services.files, supervisor.data_root, id);
  // The entry's outcome is `stopped`, with no exit code, so a repeated `stop_instance` is answered
  // from this table.
  supervisor.tables->exited_instances.with([&](auto& exited) {
    exited.insert_or_assign(id, InstanceExit{std::move(tail), std::nullopt, ExitOutcome::stopped});
  });
  (void)platform::poll_until(
      supervisor.services.clock, supervisor.waits.watch_release_wait, supervisor.waits.poll,
      [&] { return !supervisor.tables->adopted_watches.with([&](auto& watches) { return watches.contains(id); }); });
}

// A client that already ended answers from the reaper's exit entry, even when the stop is
// repeated.
instances::SupervisorResult<StopInstanceResponse> Supervisor::stop_instance(const std::string& instance_id,
                                                                            instances::StopMode mode) {
  if (auto entry = exit_entry(*this, instance_id)) return stopped(instance_id, entry->exit_code);
  // The live entry is copied under the table's lock, so the stop never holds that lock while it
  // signals or waits.
  auto live = tables->live_instances.with([&](auto& live) -> std::optional<LiveCopy> {
    auto it = live.find(instance_id);
    if (it == live.end()) return std::nullopt;
    return LiveCopy{it->second.pid, it->second.identity, it->second.stop_requested, it->second.close_requested};
  });
  if (live) return LiveStop(*this, instance_id, std::move(*live)).run(mode);
  return stop_recorded(*this, instance_id);
}

}  // namespace launcher_core::supervision

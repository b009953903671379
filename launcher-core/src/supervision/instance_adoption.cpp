/*
 * Watches clients that were running before this supervisor started, each on its own detached
 * thread. `supervisor_adopt_instances` picks candidates from the owner-state registry and starts
 * one `adopted_instance_watch` per id. Each watch polls that instance's registry record until it
 * is no longer live or the client is gone, and in the second case it calls `retire`. `retire`
 * classifies the end, settles the registry and the saved record, and publishes the end. The
 * `adopted_watches` set keeps at most one watch per id, and every watch removes its id from it and
 * from `adopted_stop_requests` on the way out.
 */
#include "supervision/instance_adoption.hpp"

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "instances/instance_ids.hpp"
#include "instances/launch_dirs.hpp"
#include "instances/monitor_files.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "owner_state/startup_recovery.hpp"
#include "protocol/core_event.hpp"
#include "supervision/instance_record_publish.hpp"
#include "supervision/log_target.hpp"
#include "supervision/process_presence.hpp"
#include "supervision/reaper.hpp"

namespace launcher_core::supervision {

namespace {

// A monitor runs while its pid still names the process its record gives.
bool monitor_live(const AdoptionWatch& watch, const instances::MonitorRecord& monitor) {
  // A pid reused by an unrelated process gives a different identity, so that monitor counts as not
  // live.
  return current_identity(watch.services.processes, monitor.monitor_pid) == monitor.identity();
}

// The pid an instance file names, read as a bare JSON value: whatever
// else the file holds, its "pid" says which client to look for.
std::optional<std::uint32_t> recorded_pid(platform::FileSystem& files, const std::string& data_root,
                                          const std::string& instance_id) {
  // Any failure along the way, whether a missing directory, a missing file, unparsable JSON, or a
  // missing or non-u64 "pid", yields no pid rather than an error.
  auto root = files.open_directory(data_root);
  if (!root) return std::nullopt;
  auto instances = (*root)->open_dir(owner_state::kInstancesDir);
  if (!instances) return std::nullopt;
  auto content = (*instances)->read_file(instance_id + ".json", owner_state::kInstanceRecordReadLimit);
  if (!content) return std::nullopt;
  auto value = json::from_text<json::Value>(content->bytes);
  if (!value) return std::nullopt;
  const json::Value* pid = value->find("pid");
  const json::Number* number = pid ? pid->if_number() : nullptr;
  if (!number || number->kind != json::Number::Kind::u64) return std::nullopt;
  const auto low = static_cast<std::uint32_t>(number->u);
  // A pid of 0 is treated as absent.
  if (low == 0) return std::nullopt;
  return low;
}

// Once, when the watch starts: a client whose monitor is gone while it
// still runs has lost its log transport, which is worth a warning.
void check_monitor_at_start(const AdoptionWatch& watch) {
  // There is no warning when the monitor still runs or has already left its exit file, since
  // either way its log transport ended normally or still works.
  if (auto monitor = instances::monitor_record_load(watch.services.files, watch.data_root, watch.instance_id);
      monitor && monitor_live(watch, *monitor)) {
    return;
  }
  if (instances::monitor_exit_file_exists(watch.services.files, watch.data_root, watch.instance_id)) return;
  auto pid = recorded_pid(watch.services.files, watch.data_root, watch.instance_id);
  // The warning needs a client pid that currently resolves to some identity. If the pid cannot be
  // probed, nothing is logged.
  if (pid && current_identity(watch.services.processes, *pid)) {
    log::warn(kSuperviseLogTarget,
              fmt::format("adopted instance '{}' has no live log monitor while its client (pid {}) lives: log "
                          "transport degraded",
                          instances::short_id(watch.instance_id), *pid));
  }
}

// The registry record while the watch should go on: present, running or
// starting, with an identity to compare.
std::optional<InstanceRecord> watched_record(const AdoptionWatch& watch) {
  // A copy is taken under the owner-state lock, so the checks in `client_gone` run without holding
  // it.
  auto state = watch.owner_state->lock();
  auto it = state->live_instances.find(watch.instance_id);
  if (it == state->live_instances.end()) return std::nullopt;
  if (!is_live_status(it->second.status) || !it->second.identity()) return std::nullopt;
  return it->second;
}

bool client_gone(const AdoptionWatch& watch, const InstanceRecord& record) {
  // Pids 0 and 1 never name a supervised client.
  if (record.pid < 2) return true;
  if (process_presence(record.pid) == ProcessPresence::gone) return true;
  const auto current = watch.identity_probe.identity_of(record.pid);
  // An identity the probe cannot read does not count as gone. Only a readable identity that
  // differs from the record's, meaning the pid was reused, does.
  return current && current != record.identity();
}

// Gives the monitor (bounded) the time to leave its exit file, so the log
// tail read next is its last one.
void wait_for_monitor_exit(const AdoptionWatch& watch) {
  platform::Clock& clock = watch.services.clock;
  // The deadline is measured on the steady clock, so wall-clock changes cannot stretch or cut the
  // wait.
  const auto deadline = clock.now_steady() + watch.waits.monitor_exit_wait;
  const auto monitor = instances::monitor_record_load(watch.services.files, watch.data_root, watch.instance_id);
  auto exit_file = [&] {
    return instances::monitor_exit_file_exists(watch.services.files, watch.data_root, watch.instance_id);
  };
  while (!exit_file()) {
    // If the monitor process has died without an exit file, waiting longer cannot help. The wait
    // then sleeps one more poll interval and returns.
    if (monitor && process_presence(monitor->monitor_pid) == ProcessPresence::gone) {
      clock.sleep_for(watch.waits.poll);
      (void)exit_file();
      return;
    }
    if (clock.now_steady() >= deadline) return;
    clock.sleep_for(watch.waits.poll);
  }
}

void adopted_abandon_attempt(const AdoptionWatch& watch, const InstanceRecord& record) {
  // Without an install store there is no accounting to call, so the attempt is left pending and a
  // warning is logged.
  if (!watch.accounting || !watch.accounting->abandon_attempt_locked) {
    log::warn(kSuperviseLogTarget, fmt::format("adopted retire for {} skips attempt abandon (no install store)",
                                               instances::short_id(watch.instance_id)));
    return;
  }
  (void)watch.accounting->abandon_attempt_locked(record.game, record.channel, watch.instance_id);
}

// The client has ended: classify, settle the registry and the record, and
// publish the end, unless the record was retired meanwhile or the client
// turns out to run after all.
void retire(const AdoptionWatch& watch, const InstanceRecord& last_seen) {
  // The stop request and the log tail are read before taking the owner-state lock, so the bounded
  // monitor wait never runs while the registry is locked.
  const bool stop_requested =
      watch.tables->adopted_stop_requests.with([&](auto& requests) { return requests.contains(watch.instance_id); });
  const ExitOutcome outcome = adopted_exit_outcome(stop_requested, last_seen.status);
  wait_for_monitor_exit(watch);
  std::string tail = instances::monitor_log_tail_read(watch.services.files, watch.data_root, watch.instance_id);

  bool retired = false;
  {
    auto state = watch.owner_state->lock();
    auto it = state->live_instances.find(watch.instance_id);
    // The record may have been retired elsewhere since the watch last saw it. A record no longer
    // live is left untouched and nothing is published.
    if (it != state->live_instances.end() && is_live_status(it->second.status)) {
      InstanceRecord& record = it->second;
      const auto identity = record.identity();
      bool still_runs = false;
      if (identity) {
        const auto current = watch.identity_probe.identity_of(record.pid);
        // The client still runs only if its pid is above 1, it is not dead, and its identity is
        // unreadable or unchanged. A record without an identity is always retired.
        still_runs = record.pid > 1 &&
                     watch.services.processes.liveness(record.pid) != platform::ProcessLiveness::dead &&
                     (!current || current == identity);
      }
      if (!still_runs) {
        // A crash is reported as one, but with its exit code unknown it is
        // no evidence of a crash loop: it is never counted.
        if (outcome == ExitOutcome::failed) adopted_abandon_attempt(watch, record);
        const std::string word(exit_status_word(outcome));
        instances::ack_dir_remove(watch.services.files, watch.data_root, watch.instance_id);
        // The saved copy on disk gets the final status before the in-memory record does, and both
        // hold the same word.
        InstanceRecord saved = record;
        saved.status = word;
        instance_record_save(watch.services.files, watch.data_root, saved);
        record.status = word;
        // The pending attempt, the runtime pin and the profile writer lease are all released for
        // this id before the end is published.
        state->untrack_pending_attempt(watch.instance_id);
        state->unpin_instance_runtime(watch.instance_id);
        state->release_profile_writer_lease(watch.instance_id);
        if (outcome == ExitOutcome::crashed) {
          state->publish_event(protocol::CoreEvent::InstanceCrashed{watch.instance_id, std::nullopt, tail});
        } else {
          state->publish_event(protocol::CoreEvent::InstanceStopped{watch.instance_id, std::nullopt});
        }
        retired = true;
      }
    }
  }
  if (retired) {
    watch.tables->exited_instances.with([&](auto& exited) {
      // The exit entry is stored only when this call retired the record, and it takes the tail by
      // move because the tail is not used after this point.
      exited.insert_or_assign(watch.instance_id, InstanceExit{std::move(tail), std::nullopt, outcome});
    });
  }
}

}  // namespace

// A stop request wins over any status. With no request, a status of "starting" gives failed and
// anything else gives crashed: (false, "running") is crashed and (true, "starting") is stopped.
ExitOutcome adopted_exit_outcome(bool stop_requested, std::string_view last_status) {
  if (stop_requested) return ExitOutcome::stopped;
  if (last_status == "starting") return ExitOutcome::failed;
  return ExitOutcome::crashed;
}

// Freeing both entries lets a later adoption pass start a fresh watch for the same id.
void adopted_watch_release(InstanceTables& tables, std::string_view instance_id) {
  const std::string id(instance_id);
  tables.adopted_watches.with([&](auto& watches) { watches.erase(id); });
  tables.adopted_stop_requests.with([&](auto& requests) { requests.erase(id); });
}

void adopted_instance_watch(AdoptionWatch watch) {
  check_monitor_at_start(watch);
  for (;;) {
    // Each iteration sleeps first, so the first check comes one poll interval after the start.
    watch.services.clock.sleep_for(watch.waits.poll);
    auto record = watched_record(watch);
    // The watch ends without retiring when the record vanished, left a live status, or lost its
    // identity.
    if (!record) break;
    if (client_gone(watch, *record)) {
      retire(watch, *record);
      break;
    }
  }
  // Release runs on both loop exits, so the id never stays marked as watched after its thread
  // finishes.
  adopted_watch_release(*watch.tables, watch.instance_id);
}

std::expected<void, protocol::CoreError> supervisor_adopt_instances(Supervisor& supervisor,
                                                                    const ThreadStarter& start_thread) {
  if (!supervisor.owner_state) return std::unexpected(protocol::CoreError::Io{"owner state not configured"});
  std::optional<InstallAccounting> accounting;
  // The accounting is optional. Without an install store, watches still run and only skip
  // abandoning attempts.
  if (auto store = supervisor_install_store(supervisor)) accounting = supervisor_install_accounting(supervisor, *store);

  std::vector<std::string> candidates;
  {
    // Candidates are gathered while holding both the owner-state lock and the supervisor's live
    // table, so they reflect one consistent view of both. Threads are started only after both are
    // released.
    auto state = owner_state_lock(supervisor);
    if (!state) return std::unexpected(state.error());
    supervisor.tables->live_instances.with([&](auto& live) {
      for (const auto& [id, record] : (*state)->live_instances) {
        if (is_adoption_candidate(record, live)) candidates.push_back(id);
      }
    });
  }

  for (const auto& id : candidates) {
    // An id that already has a watch fails to insert and is skipped, so running the adoption again
    // does not start a duplicate watch.
    const bool inserted =
        supervisor.tables->adopted_watches.with([&](auto& watches) { return watches.insert(id).second; });
    if (!inserted) continue;
    AdoptionWatch watch{supervisor.tables,
                        supervisor.owner_state,
                        accounting,
                        supervisor.data_root,
                        id,
                        supervisor_identity_probe(supervisor),
                        supervisor.services,
                        supervisor.waits};
    auto thread = start_thread(platform::ThreadOptions{instance_thread_name("inst-adopt-", id), std::nullopt},
                               [watch = std::move(watch)]() mutable { adopted_instance_watch(std::move(watch)); });
    if (!thread) {
      // When the thread cannot start, the id is unmarked so a later pass can try again. The
      // failure is logged, and the remaining candidates are still tried.
      supervisor.tables->adopted_watches.with([&](auto& watches) { watches.erase(id); });
      log::warn(kSuperviseLogTarget, fmt::format("adopted watch spawn failed: {}", thread.error()));
      continue;
    }
    thread->detach();
  }
  // Thread start failures are not reported to the caller. Only a missing or unlockable owner state
  // is.
  return {};
}

}  // namespace launcher_core::supervision

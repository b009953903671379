/*
 * Runs the owner's start-up recovery. It loads the recovery status and the activation journal,
 * then walks each record in the instances directory and uses the live process to decide whether to
 * drop the record, quarantine it or adopt its survivor into the owner state. reserve_quarantined
 * runs before settle, so reservations left by earlier starts are in place before any profile lease
 * is sought. A steady-clock deadline sends records still waiting when it passes into quarantine
 * unexamined. Both records are then written back, journal first, and an event is published only
 * when something was adopted.
 */
#include "owner_state/startup_recovery.hpp"

#include <fmt/format.h>

#include <memory>

#include "instances/launch_dirs.hpp"
#include "log/log.hpp"
#include "owner_state/internal/instance_files.hpp"
#include "owner_state/internal/record_files.hpp"
#include "owner_state/recorded_process.hpp"
#include "owner_state/recovery_records.hpp"
#include "platform/directory_tree.hpp"

namespace launcher_core::owner_state {

namespace {

using instances::InstanceRecord;
using internal::kStateLogTarget;
using protocol::io_failure;

// Copies only the fields the verdict reads, unchanged, so a record without nanosecond time is
// judged by its whole seconds.
RecordedProcess recorded_process_of(const InstanceRecord& record) {
  RecordedProcess process;
  process.pid = record.pid;
  process.process_start_time_nanos = record.process_start_time_nanos;
  process.process_start_time = record.process_start_time;
  process.boot_identity = record.boot_identity;
  process.version_digest = record.version_digest;
  process.version_generation = record.version_generation;
  process.runtime_digest = record.runtime_digest;
  return process;
}

// One run of the recovery over an opened `instances` directory.
class InstanceRecovery {
 public:
  InstanceRecovery(OwnerState& state, const platform::Services& services, const std::string& data_root,
                   platform::Directory& instances, std::chrono::steady_clock::time_point deadline)
      : state_(state), services_(services), data_root_(data_root), instances_(instances), deadline_(deadline) {}

  // Reservations of the records quarantined by earlier starts: what they
  // name stays out of reach until a person disposes of them.
  void reserve_quarantined() {
    // A missing quarantine folder means nothing was quarantined before. Any other failure to open
    // or list it becomes a barrier instead of stopping recovery.
    auto quarantine = instances_.open_dir(kQuarantineDir);
    if (!quarantine) {
      if (!quarantine.error().not_found()) {
        state_.add_recovery_barrier(fmt::format("quarantine-unreadable: {}", quarantine.error().message()));
      }
      return;
    }
    auto names = (*quarantine)->list();
    if (!names) {
      state_.add_recovery_barrier(fmt::format("quarantine-unreadable: {}", names.error().message()));
      return;
    }
    for (const auto& name : *names) {
      // A quarantined record that cannot be read adds a barrier naming its path, and the remaining
      // records are still reserved.
      if (!internal::json_record_stem(name)) continue;
      auto record = internal::read_instance_record(**quarantine, name);
      if (!record) {
        state_.add_recovery_barrier(fmt::format("quarantine-unparsable: {}", (*quarantine)->child_path(name)));
        continue;
      }
      state_.reserve_quarantine(*record);
    }
  }

  // Every entry of `instances` that may be a record, in listing order.
  void settle(const std::vector<std::string>& names) {
    for (const auto& name : names) {
      if (!internal::json_record_stem(name)) continue;
      auto info = instances_.stat(name);
      // Entries that cannot be stat'ed are skipped silently, and directories are never treated as
      // records.
      if (!info || info->kind == platform::EntryKind::directory) continue;
      // Links and special files are examined too: reading refuses them
      // without following, so they end in quarantine like any record that
      // cannot be read.
      if (services_.clock.now_steady() >= deadline_) {
        unassessed(name);
      } else {
        examine(name);
      }
    }
  }

  [[nodiscard]] const RecoverySummary& summary() const { return summary_; }

 private:
  std::string path_of(std::string_view name) const { return instances_.child_path(name); }

  // Quarantines the record; counts it, or adds the barrier made by
  // `unmovable` from the record's path.
  template <class Unmovable>
  void quarantine(std::string_view name, Unmovable unmovable) {
    // A moved record is counted; the barrier is added only when the move fails.
    if (quarantine_instance_record(instances_, name)) {
      ++summary_.quarantined;
    } else {
      state_.add_recovery_barrier(unmovable(path_of(name)));
    }
  }

  void quarantine_uncertain(std::string_view name) {
    quarantine(name, [](const std::string& path) { return fmt::format("quarantine-unmovable: {}", path); });
  }

  void unassessed(std::string_view name) {
    state_.add_recovery_barrier("recovery-budget-exhausted: unassessed records quarantined as unknown");
    // The reservation is taken whenever the record can still be parsed, so what it names stays out
    // of reach even though its process was never checked.
    if (auto record = internal::read_instance_record(instances_, name)) state_.reserve_quarantine(*record);
    quarantine_uncertain(name);
  }

  void examine(std::string_view name) {
    auto record = internal::read_instance_record(instances_, name);
    if (!record) {
      const std::string reason = record.error().text;
      // An I/O failure adds a barrier only when the move also fails. An unparsable record always
      // adds a barrier, which names the failed move when there is one.
      if (record.error().kind == internal::RecordReadFailure::Kind::io) {
        quarantine(name, [&](const std::string& path) {
          return fmt::format("instance-unreadable-unmovable: {} ({})", path, reason);
        });
      } else if (quarantine_instance_record(instances_, name)) {
        ++summary_.quarantined;
        state_.add_recovery_barrier(fmt::format("instance-unparsable: {}", path_of(name)));
      } else {
        state_.add_recovery_barrier(fmt::format("instance-unparsable-unmovable: {}", path_of(name)));
      }
      return;
    }
    switch (check_recorded_process(services_.processes, recorded_process_of(*record))) {
      case RecordedProcessVerdict::verifiably_dead:
        remove_dead(name, *record);
        return;
      case RecordedProcessVerdict::uncertain:
        state_.reserve_quarantine(*record);
        quarantine_uncertain(name);
        return;
      case RecordedProcessVerdict::survivor:
        survivor(name, std::move(*record));
        return;
    }
  }

  void remove_dead(std::string_view name, const InstanceRecord& record) {
    log::info(kStateLogTarget, fmt::format("Removing verifiably dead instance record: {}", path_of(name)));
    // If the record cannot be deleted, its reservation is kept and it is not counted as removed.
    if (!instances_.unlink(name)) {
      state_.add_recovery_barrier(fmt::format("dead-record-unremovable: {}", path_of(name)));
      return;
    }
    // Its acknowledgement folder goes with the record of its own name: no
    // client of that instance runs to write there again.
    if (name == record.instance_id + ".json") {
      (void)platform::remove_tree(instances_, instances::ack_dir_name(record.instance_id));
    }
    // Releasing only after the unlink frees what the dead record held. A record abc stored as
    // abc.json also loses its acknowledgement folder, but one stored under any other name keeps
    // it.
    state_.release_quarantine(record.instance_id);
    ++summary_.removed;
  }

  void survivor(std::string_view name, InstanceRecord record) {
    // A record without a profile needs no writer lease and is adopted directly.
    if (record.profile.empty()) {
      reconcile(std::move(record));
      return;
    }
    // A refusal (another holder, a barrier, a reservation) is not an error
    // of the recovery: the newcomer simply cannot be adopted.
    if (!state_.acquire_profile_writer_lease({record.game, record.profile, record.instance_id})) {
      state_.reserve_quarantine(record);
      quarantine(name, [](const std::string& path) { return fmt::format("conflict-newcomer-unmovable: {}", path); });
      return;
    }
    auto home = instances::recovered_profile_home(services_.files, data_root_, record.game, record.profile);
    if (home) {
      reconcile(std::move(record));
      return;
    }
    log::info(kStateLogTarget, fmt::format("Quarantining recovered instance with inadmissible profile home: {} ({})",
                                           record.instance_id, home.error().display()));
    // The lease taken above is given back first, so the refused profile is held only by the
    // reservation.
    state_.release_profile_writer_lease(record.instance_id);
    state_.reserve_quarantine(record);
    quarantine(name, [](const std::string& path) { return fmt::format("inadmissible-profile-unmovable: {}", path); });
  }

  void reconcile(InstanceRecord record) {
    log::info(kStateLogTarget, fmt::format("Reconciling surviving child process: instance_id={}, pid={}, game={}",
                                           record.instance_id, record.pid, record.game));
    const std::string id = record.instance_id;
    // Drops any earlier reservation, then records the attempt, the runtime pin, the committed
    // activation and the live record, all under the same id. insert_or_assign replaces any entry
    // already present for that id.
    state_.release_quarantine(id);
    state_.track_pending_attempt({record.game, record.channel, record.version_digest, record.version_generation, id});
    state_.pin_instance_runtime({record.runtime_digest, id});
    state_.committed_activations.add(fmt::format("reconciled:{}", id));
    state_.live_instances.insert_or_assign(id, std::move(record));
    ++summary_.reconciled;
  }

  OwnerState& state_;
  const platform::Services& services_;
  const std::string& data_root_;
  platform::Directory& instances_;
  std::chrono::steady_clock::time_point deadline_;
  RecoverySummary summary_;
};

// The journal is written first, and if it fails the status is not written at all.
std::expected<void, CoreError> persist_records(OwnerState& state, const RecordIo& io, const std::string& data_root) {
  if (auto journal = activation_journal_persist(state, io, data_root); !journal) return journal;
  return recovery_status_persist(state, io, data_root);
}

}  // namespace

std::expected<RecoverySummary, CoreError> startup_instance_recovery(OwnerState& state,
                                                                    const platform::Services& services,
                                                                    const std::string& data_root,
                                                                    const RecoveryOptions& options) {
  // The budget counts from entry, so the time spent loading both records also uses it.
  const auto deadline = services.clock.now_steady() + options.budget;
  const RecordIo io{services.files, services.clock};
  recovery_status_load(state, io, data_root);
  // Loading the status never fails, because every problem becomes a barrier; only the journal load
  // can stop recovery here.
  if (auto journal = activation_journal_load(state, io, data_root); !journal) return std::unexpected(journal.error());

  auto root = services.files.open_directory(data_root);
  const std::string instances_path = fmt::format("{}/{}", data_root, kInstancesDir);
  auto info =
      root ? (*root)->stat(kInstancesDir) : platform::IoResult<platform::EntryInfo>(std::unexpected(root.error()));
  // A failure to open the root or stat the instances entry means there are no records to recover.
  // Both records are still persisted, so barriers found while loading get written.
  if (!info) {
    if (auto persisted = persist_records(state, io, data_root); !persisted) return std::unexpected(persisted.error());
    return RecoverySummary{};
  }
  // Not followed when it is a link: the records are only ever ours, and a
  // link would let recovery delete and move files elsewhere.
  if (info->kind != platform::EntryKind::directory) {
    return io_failure(fmt::format("instances path is not a directory: {}", instances_path));
  }
  auto instances = (*root)->open_dir(kInstancesDir);
  if (!instances) {
    return io_failure(fmt::format("cannot scan instances at {}: {}", instances_path, instances.error().reason()));
  }
  // The opened directory must outlive the recovery object, which holds a reference to it.
  InstanceRecovery recovery(state, services, data_root, **instances, deadline);
  recovery.reserve_quarantined();
  auto names = (*instances)->list();
  if (!names) return io_failure(fmt::format("cannot scan instances at {}: {}", instances_path, names.error().reason()));
  recovery.settle(*names);

  // Persisting after settle captures the barriers and activations added during the walk. A failure
  // here discards the summary.
  if (auto persisted = persist_records(state, io, data_root); !persisted) return std::unexpected(persisted.error());
  const RecoverySummary summary = recovery.summary();
  if (summary.reconciled > 0) {
    state.publish_event(protocol::CoreEvent::ReconciliationComplete{summary.reconciled});
  }
  return summary;
}

}  // namespace launcher_core::owner_state

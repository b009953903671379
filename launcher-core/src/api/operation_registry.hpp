#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "command_table/command_lookup.hpp"
#include "install/install_options.hpp"
#include "protocol/install_contract.hpp"

// The long-running operations that `cancel_operation` can reach: installs
// that carry an operation id. An entry is born when admission tracks such
// an install (or its worker starts), is marked finished when the install
// ends, and is pruned a day later or when more than 1,024 finished ones
// pile up. A new run with the same id shares a running entry (and its
// cancel flag) and replaces a finished one.
namespace launcher_core::api {

// Set by `cancel_operation`, polled by the run. Shared between the
// registry entry and the run's OperationHandle.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
[[nodiscard]] inline CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

struct OperationEntry {
  // Unix seconds at which the operation finished (0 when the clock read
  // before 1970); absent while it runs.
  std::optional<std::uint64_t> finished_at;
  // Place in the order of finishes; absent while it runs.
  std::optional<std::uint64_t> finish_sequence;
  // Set when the install committed.
  std::optional<protocol::CommittedInstallIdentity> committed;
  CancelFlag cancel = new_cancel_flag();
  // Set once an install worker took the entry over; an entry that only
  // admission made is the handler's to remove when it fails early.
  bool attached = false;

  [[nodiscard]] bool finished() const { return finished_at.has_value(); }
};

using OperationMap = std::unordered_map<std::string, OperationEntry>;

struct PruneLimits {
  std::uint64_t max_age_secs = 86'400;  // a finished entry older than this goes
  std::size_t max_finished = 1'024;     // beyond this, the earliest finishes go
};

// Removes every finished entry older than `max_age_secs` at `now` (an
// entry finished "in the future" counts as age 0), then, while more than
// `max_finished` finished entries remain, those that finished first (an
// entry without a sequence counts as the latest). Running entries are
// never removed and never counted. The caller holds the registry's lock.
void prune_operation_registry(OperationMap& operations, std::uint64_t now, const PruneLimits& limits = {});

// One per owner, shared by the command context, the admission table's
// observer and the install runs. Thread-safe; the lock is held only for
// the few map operations of each call, never across work.
class OperationRegistry {
 public:
  // Runs `f(map)` with the lock held and returns its result: for the
  // lookups of `cancel_operation` and for tests.
  template <class F>
  decltype(auto) with_locked(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(operations_);
  }

  // The tracking rule: a running entry of this id is kept as it is;
  // otherwise (absent, or finished) a fresh running entry takes its place.
  // Returns the cancel flag of the entry now registered.
  CancelFlag track(const std::string& operation_id);

  // The install worker's start: prunes at `now`, replaces a finished
  // entry of this id (or makes one) with a fresh entry, takes over a
  // running one, marks it attached and returns its cancel flag.
  CancelFlag attach(const std::string& operation_id, std::uint64_t now);

  // The install's finish step: marks the entry finished at `now` with the
  // next finish sequence, then prunes at `now`. Unknown ids are ignored.
  void finish(const std::string& operation_id, std::uint64_t now);

  // Sets `committed` on the entry of this id; unknown ids are ignored.
  void record_committed(const std::string& operation_id, protocol::CommittedInstallIdentity identity);

 private:
  std::mutex mutex_;
  OperationMap operations_;
};

// The process-wide order of finishes: 0, 1, 2, ...
[[nodiscard]] std::uint64_t next_finish_sequence();

// The callback admission calls for every newly admitted operation, with
// the row of its command: it tracks `install_update` runs in the registry
// and ignores every other command. Runs under the admission table's lock:
// it only touches the registry.
using AdmissionObserver = std::function<void(const command_table::CommandRow& row, std::string_view operation_id)>;
[[nodiscard]] AdmissionObserver track_install_operation_hook(std::shared_ptr<OperationRegistry> registry);

// The install pipeline's commit observer (of the outcome only the
// generation is kept): records {operation id, game, generation} as the
// entry's committed install.
[[nodiscard]] install::CommitObserver record_committed_install(std::shared_ptr<OperationRegistry> registry,
                                                               std::string operation_id, std::string game);

}  // namespace launcher_core::api

#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "instances/instance_records.hpp"
#include "instances/process_identity_record.hpp"
#include "platform/clock.hpp"

// The four tables of the instances this owner launched or adopted, shared
// by the supervisor and the threads that outlive a command (each instance's
// reaper, each adoption watch). Every table has its own lock, held for one
// look or change at a time, never across a wait or a signal.
namespace launcher_core::supervision {

using instances::InstanceRecord;
using instances::ProcessIdentity;

// How an instance ended; the values are stable.
enum class ExitOutcome : std::uint8_t { stopped = 0, crashed = 1, failed = 2, timeout = 3 };

// The record status word of an outcome ("stopped", "crashed", ...).
[[nodiscard]] std::string_view exit_status_word(ExitOutcome outcome);

// The end of an instance as the reaper (or a stop, or an adoption watch)
// recorded it: the hand-over point to whoever waits for that end.
struct InstanceExit {
  std::string log_tail;
  std::optional<std::int32_t> exit_code;  // none when waiting for the process failed
  ExitOutcome outcome = ExitOutcome::crashed;
  // The client's matching readiness acknowledgement was there when it
  // ended: a readiness wait that had not read it yet counts the client as
  // ready. Its folder is gone with the instance, so this is the only trace.
  bool acknowledged = false;
  friend bool operator==(const InstanceExit&, const InstanceExit&) = default;
};

// A flag that only goes from false to true (a declined graceful stop sets
// `stop_requested` back), shared between threads.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;
[[nodiscard]] inline SharedFlag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

// One client process launched by this owner and not yet retired.
struct LiveInstance {
  ProcessIdentity identity;              // captured right after the spawn
  std::string profile;                   // the effective profile id
  std::vector<std::string> launch_dirs;  // client home, client data directory, acknowledgement directory
  SharedFlag stop_requested = new_flag();
  std::uint32_t pid = 0;
  // A graceful stop's close request reached the client; never goes back.
  // An end the request itself brought about, even after the stop gave up
  // waiting for it, is the client closing as asked.
  SharedFlag close_requested = new_flag();
};

// A value behind its own lock; `with` runs `f` on it while holding the lock.
template <class T>
class LockedTable {
 public:
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  std::mutex mutex_;
  T value_;
};

struct InstanceTables {
  LockedTable<std::unordered_map<std::string, LiveInstance>> live_instances;
  LockedTable<std::unordered_map<std::string, InstanceExit>> exited_instances;
  LockedTable<std::set<std::string>> adopted_watches;
  LockedTable<std::set<std::string>> adopted_stop_requests;
};

// Waits until `exited_instances` holds an entry for `instance_id` and
// returns a copy of it, or none once `timeout` has passed on `clock`. The
// table is always looked at once, even with a zero timeout; between looks
// the caller sleeps `poll` on `clock` with no lock held.
[[nodiscard]] std::optional<InstanceExit> wait_exit_entry(
    platform::Clock& clock, InstanceTables& tables, std::string_view instance_id, std::chrono::milliseconds timeout,
    std::chrono::milliseconds poll = std::chrono::milliseconds(50));

// "running" and "starting": the record's client may still run.
[[nodiscard]] inline bool is_live_status(std::string_view status) {
  return status == "running" || status == "starting";
}

// A record the owner holds that says its client may still run ("running" or
// "starting") and that no live entry of this owner covers.
[[nodiscard]] bool is_adoption_candidate(const InstanceRecord& record,
                                         const std::unordered_map<std::string, LiveInstance>& live_instances);

}  // namespace launcher_core::supervision

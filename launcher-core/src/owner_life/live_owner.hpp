#pragma once
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/command_context.hpp"
#include "async/blocking_pool.hpp"
#include "async/shutdown_signal.hpp"
#include "async/task.hpp"
#include "build_info/program_version.hpp"
#include "discovery/ipc_info.hpp"
#include "discovery/published_discovery.hpp"
#include "owner_life/life_operations.hpp"
#include "owner_server/connection_inputs.hpp"
#include "owner_state/authority_state.hpp"
#include "owner_state/owner_lock.hpp"
#include "owner_state/owner_state.hpp"
#include "protocol/core_error.hpp"

// The running owner, from the end of its start-up to its exit: what
// owner_server_start builds, the background tasks it runs (lock watchdog,
// accept loop, connections, the update schedule), and the serve loop with
// its graceful shutdown. The destructor is the drop path, which settles
// the same things when the server is given up any other way.
namespace launcher_core::owner_life {

using protocol::CoreError;

// Every period, budget and bound of the owner's life; the defaults are the
// owner's own, tests shorten them.
struct LifeTimings {
  // The lock watchdog's period when the data root cannot be watched; with a
  // watch it looks at each change instead, and the serve loop looks at each
  // of its ticks for what no watch reports.
  std::chrono::nanoseconds watchdog_period = std::chrono::milliseconds{50};
  std::chrono::nanoseconds serve_tick = std::chrono::milliseconds{500};
  std::chrono::nanoseconds scheduler_period = std::chrono::seconds{60};
  // Graceful shutdown.
  std::chrono::nanoseconds accept_stop = std::chrono::seconds{2};
  std::chrono::nanoseconds task_drain = std::chrono::seconds{30};
  std::chrono::nanoseconds scheduler_settle = std::chrono::seconds{30};
  std::chrono::nanoseconds scheduler_check = std::chrono::milliseconds{5};
  std::chrono::nanoseconds lease_wait = std::chrono::seconds{3};
  std::chrono::nanoseconds lease_check = std::chrono::milliseconds{1};
  // Drop path.
  std::chrono::nanoseconds drop_task_lock = std::chrono::milliseconds{200};
  std::chrono::nanoseconds drop_task_lock_check = std::chrono::milliseconds{1};
  std::chrono::nanoseconds drop_scheduler = std::chrono::seconds{10};
  std::chrono::nanoseconds drop_leases = std::chrono::seconds{2};
  // Connections served at once; one more is closed without a reply.
  std::size_t connection_budget = 32;
  owner_server::ConnectionLimits connection_limits;
};

// One run of the update scheduler's poll, on the blocking pool: the
// command context, the time in Unix seconds, and the stop flag a running
// poll must watch (once set, it persists nothing).
using SchedulerPoll =
    std::function<void(api::CommandContext& context, std::int64_t now, const std::atomic<bool>& stop)>;

// The owner's real poll: one update check of the due pairs against the
// production origin and the persisted trust store; its answer and any
// error are dropped, its effects are the checker state and the events.
[[nodiscard]] SchedulerPoll update_check_poll();

// The handles of the owner's tasks. The mutex is held only while handles
// are added, pruned, taken or aborted, never across a wait.
struct TaskSet {
  std::mutex mutex;
  std::vector<async::Task<void>> tasks;
};

struct StartConfig {
  std::string root;
  std::string flavor;
  api::DevMode dev = api::DevMode::production;
  api::ReadinessOnly readiness_only = api::ReadinessOnly::off;
  std::string version = std::string(build_info::program_version());
  LifeTimings timings;
  // The update scheduler's poll; none polls nothing.
  SchedulerPoll poll;
  // The command handlers connections dispatch to.
  std::shared_ptr<const api::CommandHandlers> handlers = std::make_shared<const api::CommandHandlers>();
  // Run by a graceful shutdown once the tasks have settled, while the owner
  // lock is still this owner's (never after it was lost): the last word of
  // an owner that has records to finish. None runs nothing.
  std::function<void()> before_release;
};

// Where the owner's tasks run: the runtime's executor and blocking pool,
// both outliving the server.
struct OwnerRuntime {
  asio::any_io_executor executor;
  async::BlockingPool* blocking_pool = nullptr;
  // Starts the executor's workers up to the count given (the accept loop
  // asks for one per four connections served at once); none keeps the
  // workers it has. An idle owner runs on
  // one worker: every other thread would only add wake-ups and hand-offs.
  std::function<void(std::size_t)> ensure_workers;
};

class LiveOwner {
 public:
  LiveOwner() = default;
  LiveOwner(const LiveOwner&) = delete;
  LiveOwner& operator=(const LiveOwner&) = delete;
  // The drop path: stops the schedule and intake, fences, aborts the
  // tasks, waits (sleeping this thread) for the scheduler and the leases
  // within their budgets, unpublishes once and gives up the owner lock.
  ~LiveOwner();

  std::string root;
  discovery::IpcInfo ipc_info;
  std::shared_ptr<owner_state::SharedOwnerState> owner_state;
  std::shared_ptr<api::CommandContext> context;
  std::shared_ptr<owner_state::AuthorityState> authority;
  // The shutdown broadcast: every task that must stop waits on it.
  std::shared_ptr<async::ShutdownSignal> shutdown;
  std::shared_ptr<TaskSet> tasks;
  std::shared_ptr<std::atomic<bool>> scheduler_stop;
  std::shared_ptr<std::atomic<std::uint64_t>> scheduler_in_flight;
  // The record published, withdrawn once by whoever comes first (graceful
  // shutdown, the drop path, the self-update's hand-off).
  std::shared_ptr<discovery::PublishedDiscovery> discovery;
  std::shared_ptr<owner_state::OwnerLockSlot> owner_lock;
  // The lock's handle, for the serve loop's look at each tick.
  std::weak_ptr<platform::FileLock> lock_file;
  std::optional<async::Task<void>> accept_task;

  LifeTimings timings;
  SchedulerPoll poll;
  std::function<void()> before_release;  // StartConfig::before_release
  OwnerRuntime runtime;
};

// Turns a process that won the pre-election and the admission into a
// running owner: the self-check, the dev runtime cache reset, the owner
// state with its settings and recovered instances, the start-up sweep, the
// command context, a listener on 127.0.0.1, the published discovery
// record, the lock watchdog and the accept loop. On failure nothing stays
// running or published and the lock is released.
[[nodiscard]] asio::awaitable<std::expected<std::unique_ptr<LiveOwner>, CoreError>> owner_server_start(
    owner_state::OwnerLock lock, StartConfig config, const LifeOperations& services, OwnerRuntime runtime);

// The start-up poll and the scheduler task (one poll every period).
void start_background_schedule(LiveOwner& server);

// Whether the owner may still act: false once fenced.
[[nodiscard]] bool owner_authority_held(const LiveOwner& server);

// Serves until `interrupt` is announced (Ctrl-C, SIGTERM) or the authority
// is lost, then shuts down gracefully and gives the server up. Writes
// "owner authority lost; daemon exiting\n" and "graceful shutdown
// incomplete: {}\n" through `services.write_stderr`. The daemon then exits
// with code 0 whatever happened.
asio::awaitable<void> serve_until_shutdown(std::unique_ptr<LiveOwner> server, async::ShutdownSignal& interrupt,
                                           const LifeOperations& services);

// The graceful shutdown alone: its outcome (none, `Cancelled`
// "scheduler-poll-settle" or the lease `LockError`). `before_release` runs
// once the tasks and leases have settled, before the discovery record and
// the lock are given up, when the lock is still this owner's. The server
// is left for the caller to give up.
[[nodiscard]] asio::awaitable<std::optional<CoreError>> graceful_shutdown(LiveOwner& server);

}  // namespace launcher_core::owner_life

/*
 * Turns a won owner lock into a running owner, in a fixed order: verify the running generation,
 * reset the dev runtime cache, load settings and recover instances, build the command context,
 * reclaim leftovers, open the loopback listener, publish discovery, then assemble the `LiveOwner`
 * and spawn its watchdog and accept loop. Each early return before the `LiveOwner` exists drops
 * the by-value `lock`, so a failed start gives the lock up. The lock then moves into a shared
 * slot, and the authority, discovery and task set are shared with the connection inputs, the
 * self-update handles and the drop path.
 */
#include <fmt/format.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <utility>

#include "api/owner_handles.hpp"
#include "discovery/discovery_record.hpp"
#include "install/install_reclaim.hpp"
#include "instances/monitor_files.hpp"
#include "launch/java_snapshot.hpp"
#include "log/log.hpp"
#include "migrate/migration_staging.hpp"
#include "owner_life/accept_loop.hpp"
#include "owner_life/dev_runtime_reset.hpp"
#include "owner_life/internal/background_tasks.hpp"
#include "owner_life/launcher_generation_admission.hpp"
#include "owner_state/startup_recovery.hpp"
#include "platform/current_process.hpp"
#include "platform/random.hpp"
#include "selfupdate_handoff/self_update_reclaim.hpp"
#include "selfupdate_handoff/shutdown_binding.hpp"
#include "settings/settings_store.hpp"
#include "supervision/instance_tables.hpp"

namespace launcher_core::owner_life {

namespace {

// 64 lowercase hex digits from two fresh version-4 UUIDs, each written as
// its 16 bytes in order: a new token at every start, kept only in memory
// and in the discovery record.
std::string draw_auth_token(platform::RandomSource& random) { return random.two_uuids_hex(); }

// The owner state with its settings and recovered instances, swept unless
// a recovery barrier stands.
std::expected<owner_state::OwnerState, CoreError> prepared_owner_state(const LifeOperations& services,
                                                                       const std::string& root) {
  owner_state::OwnerState state(services.system.random);
  auto loaded = settings::settings_load_unlocked(settings::SettingsStore(root, services.system.files));
  state.settings = std::move(loaded.settings);
  // The OR keeps the degraded flag set when either the loaded settings or the load itself reports
  // degradation; a clean load never clears a flag the settings already carry.
  if (loaded.degraded) state.settings.degraded = true;

  // A failed recovery refuses the whole start, so the error text becomes an Io error carrying
  // "owner refuses readiness".
  if (auto recovered = owner_state::startup_instance_recovery(state, services.system, root); !recovered) {
    return std::unexpected(CoreError(CoreError::Io{
        fmt::format("startup recovery failed; owner refuses readiness: {}", recovered.error().display())}));
  }
  // Any barrier skips the sweep and both prunes together, so nothing a recovered instance may
  // still use is removed; the barriers are joined with "; " in the single warning.
  if (const auto& barriers = state.recovery_barriers(); !barriers.empty()) {
    log::warn(kLogTarget, fmt::format("startup sweep skipped: recovery barrier prevents establishing ownership ({})",
                                      fmt::join(barriers, "; ")));
  } else {
    // The sweep's kept set drives both cleanups: snapshots and monitor directories survive only
    // for instances the sweep kept.
    const std::set<std::string> keep = owner_state::startup_sweep(state, services.system.files, root);
    launch::snapshots_prune_orphans(services.system.files, root, {keep.begin(), keep.end()});
    instances::monitor_dir_sweep(services.system.files, root, keep);
  }
  return state;
}

// What interrupted and failed installs left goes before any request can
// install again, once the surviving instances hold what they use. A data
// root without installs is left without.
void reclaim_installs(const api::CommandContext& context, platform::FileSystem& files, const std::string& root) {
  // Each early return (root not openable, no "installs" entry or one that is not a directory, no
  // install store) reclaims and logs nothing.
  auto dir = files.open_directory(root);
  if (!dir) return;
  auto installs = (*dir)->stat("installs");
  if (!installs || installs->kind != platform::EntryKind::directory) return;
  auto store = api::install_store_for(context);
  if (!store) return;
  const install::ReclaimReport report = install::reclaim_install_root(*store);
  log::info(kLogTarget, fmt::format("startup reclaim: {} staging, {} generations removed, {} left",
                                    report.staging.size(), report.generations.size(), report.failures.size()));
}

// What earlier self-updates left that nothing will use goes too: this
// owner holds the lock and no apply runs yet.
void reclaim_self_updates(const LifeOperations& services, const std::string& root) {
  std::vector<std::string> running;
  // Without an executable path, `running` stays empty and the reclaim runs with no running
  // generation to spare.
  if (auto exe = services.executable_path()) {
    running = selfupdate_handoff::running_launcher_generation_candidates(
        *exe, platform::lookup_in(services.system.environment));
  }
  const auto report = selfupdate_handoff::reclaim_self_update(
      services.system, selfupdate_records::SelfUpdateLayout::of_root(root), running);
  // A report equal to the default one logs nothing, so a start with nothing reclaimed stays quiet.
  if (report == selfupdate_handoff::SelfUpdateReclaimReport{}) return;
  log::info(
      kLogTarget,
      fmt::format("startup self-update reclaim: {} staging, {} generations, {} records removed, {} left",
                  report.staging.size(), report.generations.size(), report.records.size(), report.failures.size()));
}

// Holds the state lock only for the scan; one entry with a live status is enough.
bool has_surviving_instances(owner_state::SharedOwnerState& state) {
  auto locked = state.lock();
  return std::ranges::any_of(locked->live_instances,
                             [](const auto& entry) { return supervision::is_live_status(entry.second.status); });
}

// What the self-update's apply acts on: the owner's own objects, shared.
std::shared_ptr<const api::OwnerHandles> owner_handles(const LiveOwner& server) {
  // The handles share the server's own authority, lock slot and discovery record, so the
  // self-update's apply acts on the same objects that graceful shutdown and the drop path settle.
  return std::make_shared<api::OwnerHandles>(api::OwnerHandles{server.authority, server.owner_lock, server.discovery});
}

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<LiveOwner>, CoreError>> owner_server_start(owner_state::OwnerLock lock,
                                                                                         StartConfig config,
                                                                                         const LifeOperations& services,
                                                                                         OwnerRuntime runtime) {
  using Result = std::expected<std::unique_ptr<LiveOwner>, CoreError>;
  if (auto verified = verify_running_generation(services, config.root); !verified) {
    co_return Result(std::unexpected(verified.error()));
  }
  if (auto reset = reset_dev_runtime_cache(services.system.files, config.root); !reset) {
    co_return Result(std::unexpected(reset.error()));
  }
  auto state = prepared_owner_state(services, config.root);
  if (!state) co_return Result(std::unexpected(state.error()));
  // Read before the state is moved into the shared owner state, which leaves `state` unusable.
  const std::string epoch = state->epoch();
  auto shared_state = std::make_shared<owner_state::SharedOwnerState>(std::move(*state));

  auto context_config = api::ContextConfig::for_owner(config.root, config.dev, shared_state, services.system);
  context_config.watch_folder = services.watch_folder;
  auto context = api::CommandContext::create(std::move(context_config));
  // The reclaims run once the context exists (the install store comes from it) but before the
  // listener opens, so no request can start an install while leftovers are removed.
  reclaim_installs(*context, services.system.files, config.root);
  reclaim_self_updates(services, config.root);
  // So does what migrations cut short while they copied left in their
  // staging (each removal is logged): only this owner migrates into the root.
  (void)migrate::reclaim_incoming_copies(services.system.files, config.root);
  // Clients that outlived the previous owner are watched from the start, so
  // their ends are settled and published even before any command comes.
  if (has_surviving_instances(*shared_state)) (void)context->supervisor_for();

  auto acceptor = open_loopback_acceptor(runtime.executor, 0);
  if (!acceptor) co_return Result(std::unexpected(acceptor.error()));
  std::error_code ec;
  auto local = acceptor->local_endpoint(ec);
  if (ec) co_return Result(std::unexpected(CoreError(CoreError::Io{ec.message()})));

  discovery::IpcInfo info;
  info.endpoint = fmt::format("tcp://{}:{}", local.address().to_string(), local.port());
  info.auth_token = draw_auth_token(services.system.random);
  info.pid = platform::current_process_id();
  info.started_at = services.system.clock.unix_seconds();
  info.flavor = config.flavor;
  info.version = config.version;
  info.epoch = epoch;
  info.protocol_version = discovery::kIpcProtocolVersion;
  // The record goes out before the `LiveOwner` exists; a failure here returns with the acceptor
  // closed on scope exit and the lock dropped.
  if (auto published = discovery::publish_discovery(services.system.files, config.root, info); !published) {
    co_return Result(std::unexpected(published.error()));
  }

  auto server = std::make_unique<LiveOwner>();
  server->root = config.root;
  server->ipc_info = info;
  server->owner_state = shared_state;
  server->context = context;
  // The authority holds only a weak pointer, so it never keeps the lock file alive after the slot
  // gives the lock up.
  server->authority = std::make_shared<owner_state::AuthorityState>(std::weak_ptr<platform::FileLock>(lock.file));
  server->shutdown = std::make_shared<async::ShutdownSignal>();
  server->tasks = std::make_shared<TaskSet>();
  server->scheduler_stop = std::make_shared<std::atomic<bool>>(false);
  server->scheduler_in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);
  server->discovery =
      std::make_shared<discovery::PublishedDiscovery>(services.system.files, services.system.random, config.root, info);
  server->owner_lock = std::make_shared<owner_state::OwnerLockSlot>();
  // Taken before `lock` is moved into the slot; the watchdog and the serve loop's per-tick look
  // use this weak pointer.
  const std::weak_ptr<platform::FileLock> lock_file = lock.file;
  server->owner_lock->lock.emplace(std::move(lock));
  server->timings = config.timings;
  server->poll = std::move(config.poll);
  server->before_release = std::move(config.before_release);
  server->runtime = runtime;

  // Set only after the authority, lock slot and discovery are in place, since the handles copy
  // those pointers.
  context->set_owner_handles(owner_handles(*server));
  context->set_readiness_only(config.readiness_only);

  auto inputs = std::make_shared<owner_server::ConnectionInputs>();
  inputs->ipc_info = info;
  inputs->context = context;
  inputs->handlers = config.handlers;
  inputs->authority = server->authority;
  inputs->admission =
      owner_server::AdmissionTable::create(api::track_install_operation_hook(context->shared_operations()));
  inputs->shutdown = server->shutdown;
  inputs->blocking_pool = runtime.blocking_pool;
  inputs->data_root = config.root;
  inputs->bound_child = [fs = &services.system.files](const std::string& data_root) {
    return selfupdate_handoff::journal_shutdown_binding(*fs, selfupdate_records::SelfUpdateLayout::of_root(data_root));
  };
  inputs->limits = config.timings.connection_limits;

  server->lock_file = lock_file;
  // The data root is watched where the system allows; without a watch the
  // watchdog looks every period, as it always may.
  std::unique_ptr<platform::FolderWatch> root_watch;
  // Both an empty watcher and a failed watch leave `root_watch` null, which makes the watchdog
  // look every `watchdog_period` instead.
  if (services.watch_folder) {
    if (auto watch = services.watch_folder(config.root)) root_watch = std::move(*watch);
  }
  auto watchdog =
      async::spawn(runtime.executor, lock_watchdog(runtime.executor, lock_file, server->shutdown, server->authority,
                                                   config.timings.watchdog_period, std::move(root_watch)));
  {
    // The watchdog's handle goes into the mutex-guarded task set so the drop path's abort reaches
    // it; the accept task is kept apart because the drop path aborts it first, before fencing.
    std::lock_guard guard(server->tasks->mutex);
    server->tasks->tasks.push_back(std::move(watchdog));
  }
  // Shared with the accept loop, which serves at most `connection_budget` connections at once (32
  // by default).
  auto budget = std::make_shared<ConnectionBudget>(config.timings.connection_budget);
  server->accept_task.emplace(async::spawn(
      runtime.executor, accept_loop(std::move(*acceptor), std::move(inputs), budget, server->tasks, runtime)));
  co_return Result(std::move(server));
}

// Dereferences `authority`, so it needs a server that `owner_server_start` completed.
bool owner_authority_held(const LiveOwner& server) { return server.authority->held(); }

}  // namespace launcher_core::owner_life

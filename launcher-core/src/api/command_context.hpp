#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/services.hpp"
#include "install/install_store_fwd.hpp"
#include "instances/supervisor_fwd.hpp"
#include "migrate/running_migrations_fwd.hpp"
#include "news/news_store_fwd.hpp"
#include "owner_state/shared_owner_state_fwd.hpp"
#include "platform/folder_watch.hpp"
#include "protocol/core_error.hpp"
#include "runtime/runtime_store_fwd.hpp"
#include "selfupdate_handoff/health_pings_fwd.hpp"

// The one context every command handler runs with: the owner's paths and
// flags, its state, the registry of long-running operations, the locks the
// settings and checker commands serialise on, the running owner's handles
// the self-update's apply acts on, and the platform services handlers reach
// the system through.
//
// Owner start-up builds exactly one and shares it (std::shared_ptr) with
// every connection, the dispatcher and every handler, on any thread.
// Whatever can change after start-up is an atomic or sits behind its own
// lock; the rest is fixed at construction.
//
// Every handler includes this header, so it names the parts of the context
// it only points to by their forward declarations (the `*_fwd.hpp` headers
// of their modules): a handler includes the header of each part it uses.
namespace launcher_core::api {

enum class DevMode : std::uint8_t { production, dev };
class GameListCache;
enum class ReadinessOnly : std::uint8_t { off, on };

class CommandContext;
class OperationRegistry;
struct OwnerHandles;

// Builds the owner's instance supervisor on its first use; empty: the real
// one (supervision::supervisor_for_owner). Tests hand in a fake.
using SupervisorFactory = std::function<std::shared_ptr<instances::Supervisor>(const CommandContext&)>;

// What the context is built from.
struct ContextConfig {
  // No default: the composition root (or the test) names them.
  Services services;
  std::optional<std::string> root;  // the data root; the owner always has one
  DevMode dev = DevMode::production;
  std::optional<std::string> installs_dir;                     // <root>/installs for the owner
  std::optional<std::string> runtimes_dir;                     // <root>/runtimes for the owner
  std::shared_ptr<owner_state::SharedOwnerState> owner_state;  // the owner always has one
  SupervisorFactory supervisors;                               // empty: the real supervisor
  // Watches the data root for the game list kept between requests; empty:
  // nothing is kept, every request lists afresh.
  platform::FolderWatcher watch_folder;

  // The owner's wiring: the data root with its `installs` and `runtimes`
  // directories.
  [[nodiscard]] static ContextConfig for_owner(std::string root, DevMode dev,
                                               std::shared_ptr<owner_state::SharedOwnerState> state, Services services);
};

class CommandContext {
 public:
  // Every cache, map and registry starts empty, readiness-only off, no
  // owner handles.
  [[nodiscard]] static std::shared_ptr<CommandContext> create(ContextConfig config);

  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;
  ~CommandContext();

  [[nodiscard]] const std::optional<std::string>& root() const { return config_.root; }
  [[nodiscard]] DevMode dev() const { return config_.dev; }
  [[nodiscard]] bool is_dev() const { return config_.dev == DevMode::dev; }
  [[nodiscard]] const std::optional<std::string>& installs_dir() const { return config_.installs_dir; }
  [[nodiscard]] const std::optional<std::string>& runtimes_dir() const { return config_.runtimes_dir; }
  // None only outside the owner (a test or a tool with a context of its own).
  [[nodiscard]] const std::shared_ptr<owner_state::SharedOwnerState>& owner_state() const {
    return config_.owner_state;
  }
  [[nodiscard]] const Services& services() const { return config_.services; }

  // Held by the settings commands around each read and read-modify-write.
  [[nodiscard]] std::mutex& settings_lock() { return settings_lock_; }
  // Held around each update-checker run.
  [[nodiscard]] std::mutex& checker_lock() { return checker_lock_; }
  // Held by `apply_self_update` for its whole run: two applies share the
  // staged payload's and the extraction's names, so a second one waits and
  // then finds what the first left.
  [[nodiscard]] std::mutex& self_update_lock() { return self_update_lock_; }

  [[nodiscard]] OperationRegistry& operations() { return *operations_; }
  [[nodiscard]] const std::shared_ptr<OperationRegistry>& shared_operations() const { return operations_; }
  [[nodiscard]] selfupdate_handoff::HealthPingWaiters& health_ping_waiters() { return *health_ping_waiters_; }
  // The game list kept between requests (`watch_folder`).
  [[nodiscard]] GameListCache& game_list_cache() { return *game_list_cache_; }
  // The sources this owner is migrating.
  [[nodiscard]] migrate::RunningMigrations& running_migrations() { return *running_migrations_; }

  // Read without a lock by every request's gate.
  void set_readiness_only(ReadinessOnly value) {
    readiness_only_.store(value == ReadinessOnly::on, std::memory_order_release);
  }
  [[nodiscard]] bool is_readiness_only() const { return readiness_only_.load(std::memory_order_acquire); }

  // Installs the running owner's handles, dropping any earlier ones.
  void set_owner_handles(std::shared_ptr<const OwnerHandles> handles);
  // None until start-up installed them (a context outside the owner).
  [[nodiscard]] std::shared_ptr<const OwnerHandles> owner_handles() const;

  // The shared supervisor, built on first use and kept; `Io` "data dir not
  // configured" or "owner state not configured" without a data root or an
  // owner state. Takes the context's supervisor lock only while it looks.
  [[nodiscard]] std::expected<std::shared_ptr<instances::Supervisor>, protocol::CoreError> supervisor_for();

  // The store of `dev.resolve_runtime`: the dev runtime cache
  // `<root>/dev-runtimes`, created on first use and kept (its digest locks
  // with it); `Io` "dev runtime root not configured" without a data root.
  // Takes its own lock only while it looks.
  [[nodiscard]] std::expected<runtime::RuntimeStore, protocol::CoreError> dev_runtime_store();

 private:
  explicit CommandContext(ContextConfig config);

  const ContextConfig config_;
  std::mutex settings_lock_;
  std::mutex checker_lock_;
  std::mutex self_update_lock_;
  const std::shared_ptr<OperationRegistry> operations_;
  const std::unique_ptr<selfupdate_handoff::HealthPingWaiters> health_ping_waiters_;
  const std::unique_ptr<migrate::RunningMigrations> running_migrations_;
  const std::unique_ptr<GameListCache> game_list_cache_;
  std::atomic<bool> readiness_only_{false};
  mutable std::mutex handles_mutex_;
  std::shared_ptr<const OwnerHandles> handles_;
  std::mutex supervisor_mutex_;
  std::shared_ptr<instances::Supervisor> supervisor_;
  std::mutex dev_runtime_mutex_;
  std::unique_ptr<runtime::RuntimeStore> dev_runtime_store_;
  // Opened once, on first use, from `installs_dir`, so every handler
  // shares its channel locks, reservations and commit gate; a context that
  // never touches installs creates nothing.
  mutable std::once_flag install_store_once_;
  mutable std::unique_ptr<install::InstallStore> install_store_;

  // The news store of the data root, made once: its per-game locks must be
  // the same for every request.
  mutable std::once_flag news_store_once_;
  mutable std::unique_ptr<news::NewsStore> news_store_;

  friend std::optional<install::InstallStore> install_store_for(const CommandContext& context);
  friend news::NewsStore* news_store_for(const CommandContext& context);
};

// The install root's handle, opened once with the context over its
// installs directory (copies share its locks); none without one.
[[nodiscard]] std::optional<install::InstallStore> install_store_for(const CommandContext& context);

// `<root>/news` with its locks; none without a data root.
[[nodiscard]] news::NewsStore* news_store_for(const CommandContext& context);

}  // namespace launcher_core::api

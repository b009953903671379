/*
 * Builds the per-owner command context and the stores and services it hands out. The operation
 * registry, health-ping waiters, running migrations and game-list cache are made when the context
 * is built. The install store, news store, supervisor and dev runtime store are made on first use.
 * `std::call_once` guards the install and news stores. A mutex guards the supervisor and the dev
 * runtime store, which also lets the dev store be rebuilt when its root changes. Owner handles are
 * swapped under a mutex of their own and read back as a copy of the shared pointer.
 */
#include "api/command_context.hpp"

#include <utility>

#include "api/game_list_cache.hpp"
#include "api/operation_registry.hpp"
#include "api/owner_handles.hpp"
#include "build_info/build_descriptor.hpp"
#include "build_info/data_root.hpp"
#include "install/install_store.hpp"
#include "migrate/running_migrations.hpp"
#include "news/news_documents.hpp"
#include "owner_state/owner_state.hpp"
#include "platform/known_folders.hpp"
#include "runtime/dev_runtime.hpp"
#include "runtime/runtime_store.hpp"
#include "selfupdate_handoff/health_pings.hpp"
#include "supervision/supervisor.hpp"

namespace launcher_core::api {

ContextConfig ContextConfig::for_owner(std::string root, DevMode dev,
                                       std::shared_ptr<owner_state::SharedOwnerState> state, Services services) {
  // Root "/d" gives installs "/d/installs" and runtimes "/d/runtimes".
  ContextConfig config{services, std::nullopt, dev, root + "/installs", root + "/runtimes", std::move(state)};
  // Moved only after both paths are built from it; moving it earlier would build them from an
  // empty string.
  config.root = std::move(root);
  return config;
}

std::shared_ptr<CommandContext> CommandContext::create(ContextConfig config) {
  return std::shared_ptr<CommandContext>(new CommandContext(std::move(config)));
}

// The cache reads `watch_folder` from `config_`, the member the parameter was moved into.
CommandContext::CommandContext(ContextConfig config)
    : config_(std::move(config)),
      operations_(std::make_shared<OperationRegistry>()),
      health_ping_waiters_(std::make_unique<selfupdate_handoff::HealthPingWaiters>()),
      running_migrations_(std::make_unique<migrate::RunningMigrations>()),
      game_list_cache_(std::make_unique<GameListCache>(config_.watch_folder)) {}

CommandContext::~CommandContext() = default;

void CommandContext::set_owner_handles(std::shared_ptr<const OwnerHandles> handles) {
  std::shared_ptr<const OwnerHandles> previous;
  {
    std::lock_guard lock(handles_mutex_);
    // The old handles are kept in `previous` so that, if they held the last reference, their
    // destructor runs after `handles_mutex_` is released.
    previous = std::exchange(handles_, std::move(handles));
  }
  // The previous handles go here, outside the lock.
}

std::shared_ptr<const OwnerHandles> CommandContext::owner_handles() const {
  std::lock_guard lock(handles_mutex_);
  // A copy of the pointer, so the caller keeps these handles alive even if they are replaced
  // meanwhile.
  return handles_;
}

namespace {

// On the default data root a client uses the user's own home, as a client
// installed the usual way would; elsewhere it gets a profile home beneath
// the root. None when the home folder is unknown.
std::optional<std::string> client_home_for(const platform::Environment& environment, const std::string& root) {
  const platform::EnvironmentLookup env = platform::lookup_in(environment);
  auto descriptor = build_info::build_descriptor();
  // A missing build descriptor and a root other than the default both mean no client home.
  if (!descriptor ||
      !build_info::is_default_data_root(root, descriptor->app_dir_name, platform::local_app_data_dir(env))) {
    return std::nullopt;
  }
  auto home = platform::user_profile_dir(env, platform::account_home_dir);
  if (!home) return std::nullopt;
  return home->string();
}

}  // namespace

std::expected<std::shared_ptr<instances::Supervisor>, protocol::CoreError> CommandContext::supervisor_for() {
  // Checked before the lock, so a context without a root or an owner state never builds a
  // supervisor.
  if (!config_.root) return std::unexpected(protocol::CoreError::Io{"data dir not configured"});
  if (!config_.owner_state) return std::unexpected(protocol::CoreError::Io{"owner state not configured"});
  std::lock_guard lock(supervisor_mutex_);
  // Built once under `supervisor_mutex_`; a failed build leaves `supervisor_` empty, so the next
  // call tries again.
  if (!supervisor_) {
    const auto mode =
        config_.dev == DevMode::dev ? supervision::SupervisorMode::dev : supervision::SupervisorMode::production;
    // A factory in the config replaces the owner build, and no client home is set on what it
    // returns.
    if (config_.supervisors) {
      supervisor_ = config_.supervisors(*this);
    } else {
      // A runtime store is passed only when a runtimes directory is configured.
      auto built = supervision::supervisor_for_owner(
          config_.services, *config_.root, config_.owner_state, mode, install_store_for(*this),
          config_.runtimes_dir ? std::optional(runtime::RuntimeStore::create(config_.services, *config_.runtimes_dir))
                               : std::nullopt);
      if (!built) return std::unexpected(built.error());
      (*built)->client_home = client_home_for(config_.services.environment, *config_.root);
      supervisor_ = std::move(*built);
    }
  }
  // Every successful call shares the same supervisor.
  return supervisor_;
}

std::optional<install::InstallStore> install_store_for(const CommandContext& context) {
  if (!context.installs_dir()) return std::nullopt;
  // Opened once per context; each call returns a copy of that one store.
  std::call_once(context.install_store_once_, [&] {
    // The reclaim of unused generations asks the owner's instances.
    install::GenerationInUse in_use;
    if (const auto& state = context.owner_state()) {
      // The callback holds its own copy of the owner-state pointer and locks the state for each
      // question it asks.
      in_use = [state](std::string_view game, std::string_view channel, std::string_view digest,
                       std::uint64_t generation) {
        return state->lock()->generation_in_use(game, channel, digest, generation);
      };
    }
    context.install_store_ = std::make_unique<install::InstallStore>(install::install_store_open(
        *context.installs_dir(), context.services().files, context.services().clock, std::move(in_use)));
  });
  return *context.install_store_;
}

news::NewsStore* news_store_for(const CommandContext& context) {
  // Without a data root there is no news store, and callers get null.
  if (!context.root()) return nullptr;
  std::call_once(context.news_store_once_, [&] {
    // Built once, under `<root>/news`, and owned by the context.
    context.news_store_ = std::make_unique<news::NewsStore>(context.services().files, *context.root() + "/news");
  });
  return context.news_store_.get();
}

std::expected<runtime::RuntimeStore, protocol::CoreError> CommandContext::dev_runtime_store() {
  if (!config_.root) return std::unexpected(protocol::CoreError::Io{"dev runtime root not configured"});
  const std::string root = runtime::dev_runtimes_dir(*config_.root);
  std::lock_guard lock(dev_runtime_mutex_);
  // The root is worked out again on each call, and the store is rebuilt whenever the cached
  // store's root differs from it.
  if (!dev_runtime_store_ || dev_runtime_store_->root() != root)
    dev_runtime_store_ = std::make_unique<runtime::RuntimeStore>(runtime::RuntimeStore::create(config_.services, root));
  // The caller gets a copy made while the mutex is held.
  return *dev_runtime_store_;
}

}  // namespace launcher_core::api

#include <memory>
#include <utility>

#include "entry/owner_roads.hpp"
#include "entry/roles.hpp"
#include "owner_life/launcher_generation_admission.hpp"
#include "owner_life/live_owner.hpp"
#include "protocol/core_error.hpp"

namespace tamctl::entry {

namespace life = launcher_core::owner_life;
using launcher_core::protocol::CoreError;
using process::ProcessEnd;

namespace {

// One owner road: the pre-election, the admission, then serving until the
// owner stops. Whether the owner asked for the road to start again is
// `again`.
asio::awaitable<ProcessEnd> one_owner_road(launcher_core::async::Runtime& runtime,
                                           const process::SettledValues& settled, const std::string& root,
                                           InterruptListener& listener, const life::LifeOperations& services,
                                           bool& again) {
  const bool dev = settled.dev_mode == process::DevMode::on;
  auto lock = life::pre_election(services, root);
  if (!lock) co_return end_before_serving(lock.error());
  auto admission =
      life::owner_admission(services, root, *lock, [&listener] { return listener.interrupt().announced(); });
  // The watch of a restarted generation ended because the owner was
  // stopped (this process, or the generation it watched): this process
  // ends as a stopped owner does.
  if (!admission && admission.error().is<CoreError::Cancelled>()) co_return ProcessEnd::finished();
  if (!admission) co_return end_before_serving(admission.error());

  if (admission->kind != life::GenerationAdmission::Kind::serve) {
    // Released before the other generation starts, so that it can take it.
    { auto released = std::move(*lock); }
    if (admission->kind == life::GenerationAdmission::Kind::supervised) {
      co_return end_before_serving(CoreError(CoreError::OwnerSupervised{admission->entry, admission->version}));
    }
    auto started =
        life::relaunch_selected_generation(services, *admission, root, dev ? life::DevFlag::on : life::DevFlag::off);
    if (!started) co_return end_before_serving(started.error());
    co_return end_before_serving(CoreError(CoreError::OwnerRelaunch{admission->entry, admission->version}));
  }

  life::StartConfig config;
  config.root = root;
  config.flavor = settled.flavor;
  config.dev = dev ? launcher_core::api::DevMode::dev : launcher_core::api::DevMode::production;
  config.poll = life::update_check_poll();
  auto starting = life::owner_server_start(
      std::move(*lock), std::move(config), services,
      {runtime.executor(), &runtime.blocking_pool(), [&runtime](std::size_t count) { runtime.ensure_workers(count); }});
  auto server = co_await std::move(starting);
  if (!server) co_return end_before_serving(server.error());

  life::start_background_schedule(**server);
  const std::shared_ptr<launcher_core::owner_state::AuthorityState> authority = (*server)->authority;
  auto serving = life::serve_until_shutdown(std::move(*server), listener.interrupt(), services);
  co_await std::move(serving);
  again = authority->start_again_requested() && !listener.interrupt().announced();
  co_return ProcessEnd::finished();
}

}  // namespace

// The root is taken by value: the frame of a coroutine outlives the
// temporary a caller may pass.
asio::awaitable<ProcessEnd> run_owner_roads(launcher_core::async::Runtime& runtime,
                                            const process::SettledValues& settled, std::string root,
                                            InterruptListener& listener, const life::LifeOperations& services) {
  for (;;) {
    bool again = false;
    auto road = one_owner_road(runtime, settled, root, listener, services, again);
    ProcessEnd ended = co_await std::move(road);
    if (!again) co_return ended;
  }
}

asio::awaitable<ProcessEnd> owner_daemon_role(launcher_core::async::Runtime& runtime,
                                              const process::SettledValues& settled) {
  InterruptListener listener(runtime.executor());
  const auto services = life::system_life_operations(write_owner_stderr, settled.dev_mode == process::DevMode::on
                                                                             ? launcher_core::api::DevMode::dev
                                                                             : launcher_core::api::DevMode::production);
  auto roads = run_owner_roads(runtime, settled, settled.data_root.string(), listener, services);
  co_return co_await std::move(roads);
}

}  // namespace tamctl::entry

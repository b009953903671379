#include <memory>
#include <utility>

#include "entry/owner_roads.hpp"
#include "entry/roles.hpp"
#include "owner_life/launcher_generation_admission.hpp"
#include "owner_life/live_owner.hpp"
#include "owner_life/upgrade_child_road.hpp"
#include "protocol/core_error.hpp"

namespace tamctl::entry {

namespace life = launcher_core::owner_life;
namespace su = launcher_core::selfupdate_handoff;
namespace sr = launcher_core::selfupdate_records;
using launcher_core::protocol::CoreError;
using process::ProcessEnd;

asio::awaitable<ProcessEnd> upgrade_child_role(launcher_core::async::Runtime& runtime,
                                               const process::SettledValues& settled) {
  InterruptListener listener(runtime.executor());
  const auto services = life::system_life_operations(write_owner_stderr, settled.dev_mode == process::DevMode::on
                                                                             ? launcher_core::api::DevMode::dev
                                                                             : launcher_core::api::DevMode::production);
  const bool dev = settled.dev_mode == process::DevMode::on;
  const life::UpgradeChildTimings timings =
      life::upgrade_child_timings(platform::lookup_in(services.system.environment), dev);

  auto claimed = life::upgrade_child_claim(services, timings);
  if (!claimed) co_return end_before_serving(claimed.error());
  const std::string root = claimed->child.layout.root;
  // The journal binds this process, so the admission serves it as it is.
  auto admission = life::owner_admission(services, root, claimed->lock);
  if (!admission) co_return end_before_serving(admission.error());
  if (admission->kind != life::GenerationAdmission::Kind::serve) {
    co_return end_before_serving(
        CoreError(CoreError::SelfUpdateBlocked{"upgrade child: the admission selected another generation"}));
  }
  // A restarted generation's journal is committed already.
  if (!claimed->child.environment.restart) {
    if (auto stabilized = su::upgrade_child_stabilize(services.system, claimed->child); !stabilized) {
      co_return end_before_serving(stabilized.error());
    }
  }

  // The finalization the activation keeps trying, and the stop tries once
  // more while the lock is still this owner's.
  const auto finalize = life::winner_finalize_of(services, *claimed);
  life::StartConfig config;
  config.root = root;
  config.before_release = [finalize] { (void)finalize->attempt(); };
  config.flavor = settled.flavor;
  config.dev = dev ? launcher_core::api::DevMode::dev : launcher_core::api::DevMode::production;
  config.poll = life::update_check_poll();
  // This process serves as the generation its receipt states.
  config.version = claimed->child.version;
  auto lock = std::move(claimed->lock);
  auto starting = life::owner_server_start(
      std::move(lock), std::move(config), services,
      {runtime.executor(), &runtime.blocking_pool(), [&runtime](std::size_t count) { runtime.ensure_workers(count); }});
  auto server = co_await std::move(starting);
  if (!server) co_return end_before_serving(server.error());
  life::start_background_schedule(**server);

  // The commit and the finalization wait on the parent and the records, on
  // a thread of the pool: a commit the parent has overtaken ends this owner.
  auto activation = [services, claimed = std::move(*claimed), timings, finalize, authority = (*server)->authority] {
    const auto ended = life::upgrade_child_activate(
        services, claimed, timings, [&] { return authority->held(); }, *finalize);
    if (ended == life::UpgradeActivation::not_committed) authority->fence();
  };
  if (!runtime.blocking_pool().submit(std::move(activation))) (*server)->authority->fence();

  const std::shared_ptr<launcher_core::owner_state::AuthorityState> authority = (*server)->authority;
  auto serving = life::serve_until_shutdown(std::move(*server), listener.interrupt(), services);
  co_await std::move(serving);
  if (!authority->start_again_requested() || listener.interrupt().announced()) co_return ProcessEnd::finished();
  // What this owner could not settle while it served, the owner's road
  // settles from its start.
  auto roads = run_owner_roads(runtime, settled, root, listener, services);
  co_return co_await std::move(roads);
}

}  // namespace tamctl::entry

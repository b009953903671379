// `self_update_check` and `apply_self_update`: the owner's context made into
// the self-update's run, and the parts the owner lends the apply's
// hand-off; the commands themselves are the self-update's.
#include <mutex>
#include <optional>

#include "api/handlers.hpp"
#include "api/owner_handles.hpp"
#include "api/owner_handoff_control.hpp"
#include "api/poll_settings.hpp"
#include "checker/update_fetch.hpp"
#include "platform/current_process.hpp"
#include "platform/detached_process.hpp"
#include "platform/environment.hpp"
#include "platform/host.hpp"
#include "platform/known_folders.hpp"
#include "selfupdate_handoff/handoff_dev_windows.hpp"
#include "selfupdate_handoff/self_update_reclaim.hpp"
#include "selfupdate_staging/apply_self_update_command.hpp"
#include "selfupdate_staging/self_update_check_command.hpp"

namespace launcher_core::api {
namespace {

namespace sh = selfupdate_handoff;
namespace ss = selfupdate_staging;
namespace sr = selfupdate_records;

// The owner's environment with dev mode set on.
platform::ChangedEnvironment dev_mode_environment(const CommandContext& context) {
  return platform::ChangedEnvironment(context.services().environment, {{"TAMSEL_DEV_MODE", "1"}});
}

// The owner's services for its self-update commands; a dev owner's
// environment carries dev mode on, as the relaunch of an owner carries it,
// so that a dev owner's next generation serves in dev mode too.
platform::Services self_update_services(const CommandContext& context,
                                        const platform::ChangedEnvironment& dev_environment) {
  platform::Services services = context.services();
  if (!context.is_dev()) return services;
  return platform::Services{services.files,  services.clock,   services.processes,
                            services.random, services.spawner, dev_environment};
}

ss::SelfUpdateCommandRun run_of(const CommandContext& context, const std::optional<install::InstallStore>& store,
                                const platform::ChangedEnvironment& dev_environment) {
  const Services& services = context.services();
  const auto os = json::from_word<catalog::OsName>(platform::host_os());
  const auto arch = json::from_word<catalog::ArchName>(platform::host_arch());
  return ss::SelfUpdateCommandRun{
      .services = self_update_services(context, dev_environment),
      .http = services.http,
      .layout = context.installs_dir() ? sr::SelfUpdateLayout{*context.root(), *context.installs_dir()}
                                       : sr::SelfUpdateLayout::of_root(*context.root()),
      .mode = context.is_dev() ? ss::TrustMode::dev : ss::TrustMode::production,
      .early_enrollment = poll_settings(context).rollout_enrollment == protocol::RolloutEnrollment::early,
      .install_store = store ? &*store : nullptr,
      .default_origin = checker::production_release_origin(),
      .pid = platform::current_process_id(),
      .os = os.value_or(catalog::OsName::linux),
      .arch = arch.value_or(catalog::ArchName::x86_64),
      .timeouts = {},
      .policy = {},
      .fetch = {},
  };
}

// What the apply leaves that nothing will use (its staging, a refused
// tree, generations and records of settled operations), reclaimed while
// this owner still holds the lock: an apply that handed the data root over
// leaves it to the next owner's start.
void reclaim_after_apply(const ss::SelfUpdateCommandRun& run, owner_state::OwnerLockSlot& slot) {
  const std::lock_guard held(slot.mutex);
  if (!slot.lock) return;
  std::vector<std::string> running;
  if (auto exe = platform::current_executable_path()) {
    running = sh::running_launcher_generation_candidates(*exe, platform::lookup_in(run.services.environment));
  }
  (void)sh::reclaim_self_update(run.services, run.layout, running);
}

}  // namespace

HandlerResult<protocol::SelfUpdateCheckResponse> handle_self_update_check(CommandContext& context,
                                                                          protocol::SelfUpdateCheckRequest request) {
  if (!context.root()) return ss::self_update_check_skipped();
  const std::optional<install::InstallStore> store = install_store_for(context);
  const platform::ChangedEnvironment dev_environment = dev_mode_environment(context);
  return ss::self_update_check_answer(run_of(context, store, dev_environment), request);
}

namespace {

// The apply from its check to its answer, the hand-off included.
HandlerResult<protocol::ApplySelfUpdateResponse> apply_self_update(CommandContext& context,
                                                                   const ss::SelfUpdateCommandRun& run,
                                                                   const protocol::ApplySelfUpdateRequest& request,
                                                                   const OwnerHandles& owner,
                                                                   const sh::LiveControlTimings& live) {
  owner_state::OwnerLockSlot& slot = *owner.lock;
  // Every answer that ends this owner is written before it stops; a
  // finalized commit whose generation does not run is left to the owner's
  // next start, which supervises its restart.
  auto progress = ss::apply_self_update_to_staged(run, request, slot, *owner.authority, context.owner_state().get(),
                                                  ss::FinalizedRestart::next_owner_start);
  if (!progress) return std::unexpected(std::move(progress.error()));
  if (const auto* answered = std::get_if<protocol::ApplySelfUpdateResponse>(&*progress)) return *answered;
  const auto& staged = std::get<ss::ApplyStaged>(*progress);

  sh::StartedHandoffClock clock(run.services.clock);
  // The control takes this operation's health pings for as long as it lives.
  const auto control = owner_handoff_control(context, staged.journal.operation_id, clock, live);
  sh::OwnerProcessOps processes(run.services);
  return ss::apply_staged_handoff(run, staged, {run.services, processes, clock, *control}, slot, *owner.authority);
}

}  // namespace

HandlerResult<protocol::ApplySelfUpdateResponse> handle_apply_self_update(CommandContext& context,
                                                                          protocol::ApplySelfUpdateRequest request) {
  const std::shared_ptr<const OwnerHandles> owner = context.owner_handles();
  if (!owner || !owner->lock || !owner->authority)
    return std::unexpected(CoreError(CoreError::Conflict{"apply_self_update runs through the owner daemon"}));
  if (!context.root()) return protocol::ApplySelfUpdateResponse{protocol::ApplySelfUpdateState::skipped_dev_run, false};
  const std::lock_guard applying(context.self_update_lock());
  const std::optional<install::InstallStore> store = install_store_for(context);
  owner_state::OwnerLockSlot& slot = *owner->lock;
  const platform::ChangedEnvironment dev_environment = dev_mode_environment(context);
  ss::SelfUpdateCommandRun run = run_of(context, store, dev_environment);
  sh::LiveControlTimings live;
  if (auto percent =
          sh::dev_handoff_windows_percent(platform::lookup_in(context.services().environment), context.is_dev())) {
    run.policy = sh::scaled_policy(run.policy, *percent);
    run.timeouts.drain = sh::scaled_window(run.timeouts.drain, *percent);
    live.proof_stability = sh::scaled_window(live.proof_stability, *percent);
  }
  auto answer = apply_self_update(context, run, request, *owner, live);
  reclaim_after_apply(run, slot);
  return answer;
}

}  // namespace launcher_core::api

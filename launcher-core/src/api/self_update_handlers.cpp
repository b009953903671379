// `self_update_check` and `apply_self_update`: the owner's context made into
// the self-update's run; the commands themselves are the self-update's.
#include <mutex>
#include <optional>

#include "api/handlers.hpp"
#include "api/owner_hooks.hpp"
#include "api/poll_settings.hpp"
#include "checker/update_fetch.hpp"
#include "platform/current_process.hpp"
#include "platform/host.hpp"
#include "selfupdate/self_update_commands.hpp"

namespace launcher_core::api {
namespace {

namespace su = selfupdate;

su::SelfUpdateCommandRun run_of(const CommandContext& context, const std::optional<install::InstallStore>& store) {
  const Services& services = context.services();
  const auto os = json::from_word<catalog::OsName>(platform::host_os());
  const auto arch = json::from_word<catalog::ArchName>(platform::host_arch());
  return su::SelfUpdateCommandRun{
      .fs = services.files,
      .clock = services.clock,
      .probe = services.processes,
      .random = services.random,
      .http = services.http,
      .layout = context.installs_dir() ? su::SelfUpdateLayout{*context.root(), *context.installs_dir()}
                                       : su::SelfUpdateLayout::of_root(*context.root()),
      .mode = context.is_dev() ? su::TrustMode::dev : su::TrustMode::production,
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

}  // namespace

HandlerResult<protocol::SelfUpdateCheckResponse> handle_self_update_check(CommandContext& context,
                                                                          protocol::SelfUpdateCheckRequest request) {
  if (!context.root()) return su::self_update_check_skipped();
  const std::optional<install::InstallStore> store = install_store_for(context);
  return su::self_update_check_answer(run_of(context, store), request);
}

HandlerResult<protocol::ApplySelfUpdateResponse> handle_apply_self_update(CommandContext& context,
                                                                          protocol::ApplySelfUpdateRequest request) {
  const std::shared_ptr<const OwnerHooks> hooks = context.owner_hooks();
  if (!hooks || !hooks->owner_lock)
    return std::unexpected(CoreError(CoreError::Conflict{"apply_self_update runs through the owner daemon"}));
  if (!context.root()) return protocol::ApplySelfUpdateResponse{protocol::ApplySelfUpdateState::skipped_dev_run, false};
  const std::lock_guard applying(context.self_update_lock());
  const std::optional<install::InstallStore> store = install_store_for(context);
  OwnerLockSlot& slot = *hooks->owner_lock;
  auto progress = su::apply_self_update_to_staged(run_of(context, store), request, {slot.mutex, slot.lock},
                                                  hooks->fence_authority, context.owner_state().get());
  if (!progress) return std::unexpected(std::move(progress.error()));
  if (const auto* answered = std::get_if<protocol::ApplySelfUpdateResponse>(&*progress)) return *answered;
  // The generation is placed and sealed, its journal "staged" and the
  // supervision export written: the hand-off continues from there once it
  // is built. Until then the owner keeps serving the running generation,
  // and its next start rolls the staged operation back.
  return std::unexpected(CoreError(CoreError::NotImplemented{
      std::string(ApplySelfUpdate::name), "command handlers",
      "the launcher generation is staged, but the hand-off to it is not built yet; the next owner start rolls the "
      "staged operation back"}));
}

}  // namespace launcher_core::api

/*
 * Runs one install on a scoped worker and records how it ended. install_update_worker takes the
 * cancel flag from the registry entry of the request's operation id, builds an operation handle
 * whose hooks carry that flag, progress publishing and commit recording, and waits for
 * install_update_operation. It then hands the result to finish_install_operation before shaping
 * the answer. That function settles the registry entry under its lock and, when there is owner
 * state, publishes UpdateInstalled or VerificationMismatch.
 */
#include "api/install_worker.hpp"

#include "api/handler_worker_texts.hpp"
#include "api/operation_handle.hpp"
#include "api/operation_registry.hpp"
#include "api/progress_totals.hpp"
#include "async/scoped_worker.hpp"
#include "command_table/install_commands.hpp"
#include "install/install_update_operation.hpp"
#include "platform/random.hpp"

namespace launcher_core::api {
namespace {

// The install options of one run, from its handle.
install::InstallOptions options_from(const OperationHandle& handle, install::RequestedVersion selector,
                                     install::InstallOptions tuning) {
  // The per-run fields overwrite whatever the tuning set, so the handle's id, hooks and start time
  // always win.
  install::InstallOptions options = std::move(tuning);
  options.operation_id = handle.operation_id;
  options.version = std::move(selector);
  options.hooks = handle.hooks;
  options.started_at = handle.started_at;
  return options;
}

}  // namespace

std::expected<protocol::InstallUpdateResponse, CoreError> install_update_worker(CommandContext& context,
                                                                                InstallRun run) {
  const protocol::InstallUpdateRequest& request = *run.request;
  const std::uint64_t now = owner_state::unix_now_secs(context.services().clock);
  // With an operation id the flag is the registry entry's, so cancel_operation can reach this run;
  // without one it is a fresh flag that nobody else holds.
  CancelFlag cancel =
      request.operation_id ? context.operations().attach(*request.operation_id, now) : new_cancel_flag();
  // The generated id, such as install-<uuid>, is never registered, so commit recording and the
  // registry step are skipped for it.
  std::string operation_id =
      request.operation_id.value_or("install-" + platform::uuid_hyphenated(context.services().random.uuid_v4()));

  OperationHandle handle =
      operation_handle_new(std::move(operation_id), std::string(command_table::InstallUpdate::name), now);
  handle.hooks.cancel = std::move(cancel);
  if (const auto& state = context.owner_state()) {
    // One totals object is shared by both progress hooks.
    auto totals = std::make_shared<ProgressTotals>();
    handle.hooks.on_progress =
        publish_download_progress(DownloadSubject{request.game, request.channel, request.operation_id}, totals, state);
    handle.hooks.on_overall_bytes = account_overall_bytes(totals);
  }
  if (request.operation_id) {
    handle.hooks.on_commit = record_committed_install(context.shared_operations(), *request.operation_id, request.game);
  }
  const install::InstallOptions options = options_from(handle, std::move(run.selector), std::move(run.tuning));

  auto result = async::run_scoped<std::expected<install::InstallOutcome, CoreError>>(
      kInstallWorker,
      [&]() -> asio::awaitable<std::expected<install::InstallOutcome, CoreError>> {
        co_return install::install_update_operation(run.store, run.verified, *run.source, options);
      },
      protocol::io_failure);
  // Settled before the error return below, so failures reach the registry and the events too.
  finish_install_operation(context, request.operation_id, request.game, request.channel,
                           run.verified.manifest.release_sequence, result);
  if (!result) return std::unexpected(std::move(result.error()));
  // An up-to-date run answers only the flag; the three install keys stay empty.
  if (result->up_to_date) return protocol::InstallUpdateResponse{std::nullopt, std::nullopt, std::nullopt, true};
  return protocol::InstallUpdateResponse{result->installed, result->generation, result->verified_files, std::nullopt};
}

void finish_install_operation(CommandContext& context, const std::optional<std::string>& operation_id,
                              std::string_view game, std::string_view channel, std::uint64_t release_sequence,
                              const std::expected<install::InstallOutcome, CoreError>& result) {
  std::optional<std::uint64_t> generation;
  if (result) generation = result->generation;
  if (operation_id) {
    const std::uint64_t now = owner_state::unix_now_secs(context.services().clock);
    context.operations().with_locked([&](OperationMap& operations) {
      auto it = operations.find(*operation_id);
      // A commit already in the entry keeps it, even when the run then failed.
      const bool committed_before = it != operations.end() && it->second.committed.has_value();
      if (!result && !committed_before) {
        // Nothing of it stands: a later cancel answers "no such operation".
        if (it != operations.end()) operations.erase(it);
        return;
      }
      if (it != operations.end()) {
        if (result) {
          it->second.committed =
              protocol::CommittedInstallIdentity{*operation_id, std::string(game), result->generation};
        } else {
          // Failure after a commit: the branch above returned otherwise, so committed is set, and
          // its generation lets UpdateInstalled still be published below.
          generation = it->second.committed->version_generation;
        }
        it->second.finished_at = now;
        it->second.finish_sequence = next_finish_sequence();
      }
      prune_operation_registry(operations, now);
    });
  }
  const auto& state = context.owner_state();
  if (!state) return;
  // The generation is set on success or after a commit; any other failure, with or without an
  // operation id, falls to the error events.
  if (generation) {
    state->lock()->publish_event(protocol::CoreEvent::UpdateInstalled{
        operation_id, std::string(game), std::string(channel), std::to_string(release_sequence), *generation});
    return;
  }
  // Reached only on failure, since a success always sets the generation.
  const CoreError& error = result.error();
  if (const auto* mismatch = error.get_if<CoreError::VerificationMismatch>()) {
    state->lock()->publish_event(protocol::CoreEvent::VerificationMismatch{mismatch->operation_id, std::string(game),
                                                                           std::string(channel), mismatch->artifact,
                                                                           mismatch->expected, mismatch->found});
  } else if (const auto* wrapped = error.get_if<CoreError::StagingCleanupAfterMismatch>()) {
    // A mismatch whose staging cleanup then failed still reports the mismatch's own fields; any
    // other error publishes nothing.
    state->lock()->publish_event(protocol::CoreEvent::VerificationMismatch{wrapped->operation_id, std::string(game),
                                                                           std::string(channel), wrapped->artifact,
                                                                           wrapped->expected, wrapped->found});
  }
}

}  // namespace launcher_core::api

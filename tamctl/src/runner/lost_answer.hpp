#pragma once
#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <utility>

#include "command_table/install_commands.hpp"
#include "command_table/self_update_commands.hpp"
#include "discovery/ipc_info.hpp"
#include "owner_client/session.hpp"
#include "runner/arm_context.hpp"
#include "runner/owner_call.hpp"

// An operation whose request reached the owner and whose answer never came
// back: the connection ended first (the owner was stopped or replaced, a
// self-update's old owner among them). Before the client reports that error
// it asks the owner that now serves, once, how the operation ended, where
// that owner can tell.
namespace tamctl::runner {

// Whether the call between the two counts lost its answer: its request
// line went out and no answer line came back.
[[nodiscard]] bool answer_lost(launcher_core::owner_client::ClientSession::RequestCounts before,
                               launcher_core::owner_client::ClientSession::RequestCounts after);

// For an install sent to the owner `sent_to` whose answer was lost
// (`lost`). Without an operation id nothing can be asked: the result is
// `lost`. With one, waits for the owner that serves now. The same
// owner life answers the very same request (command, operation id and
// params) from its admission table, waiting for the running operation or
// replaying the finished one's outcome without running it again: that
// answer is the result. Another life knows nothing of the operation: the
// result is `lost`, with a note saying so, as when no owner answers.
[[nodiscard]] asio::awaitable<Answer> ask_install_outcome(ArmContext context,
                                                          launcher_core::protocol::InstallUpdateRequest request,
                                                          std::optional<std::string> operation_id,
                                                          launcher_core::discovery::IpcInfo sent_to,
                                                          launcher_core::protocol::CoreError lost);

// The same for a self-update's apply. The same owner life, when the apply
// carried an operation id, answers it again as for an install. A new owner
// life (the old owner ends once a hand-off commits) is asked
// "self_update_activation_status" once: a proof of this owner in the
// state "activation_complete" (one still "stabilizing" may yet roll back),
// of the apply's operation when it carried an id, or the answer that the
// activation it holds was committed and finalized while this owner runs
// another version than `sent_to` did, means the update went through, and the
// result is the committed hand-off's answer {"state":"applying",
// "restart_required":true}. Anything else: `lost`, and a note with what
// that owner said.
[[nodiscard]] asio::awaitable<Answer> ask_apply_outcome(ArmContext context,
                                                        launcher_core::protocol::ApplySelfUpdateRequest request,
                                                        std::optional<std::string> operation_id,
                                                        launcher_core::discovery::IpcInfo sent_to,
                                                        launcher_core::protocol::CoreError lost);

// One call of `C` as call_owner makes it; when its answer is lost, `ask`
// (one of the two above) is given the chance to learn the outcome.
template <class C, class Ask>
[[nodiscard]] asio::awaitable<Answer> call_asking_after_loss(ArmContext context, typename C::Request request,
                                                             std::optional<std::string> operation_id, Ask ask) {
  auto& session = context.session;
  // Named: g++ 12 can destroy temporaries of a co_await expression twice.
  auto reading = session.current_record();
  const auto sent_to = co_await std::move(reading);
  const auto before = session.request_counts();
  auto calling = call_owner<C>(session, request, operation_id);
  auto answer = co_await std::move(calling);
  if (answer || !answer_lost(before, session.request_counts())) co_return answer;
  auto asking = ask(context, std::move(request), std::move(operation_id), sent_to, std::move(answer.error()));
  co_return co_await std::move(asking);
}

}  // namespace tamctl::runner

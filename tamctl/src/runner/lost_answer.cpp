#include "runner/lost_answer.hpp"

#include <fmt/format.h>

#include "owner_client/call.hpp"
#include "selfupdate_handoff/handoff_answers.hpp"
#include "selfupdate_records/self_update_records.hpp"

namespace tamctl::runner {

namespace command_table = launcher_core::command_table;
namespace owner_client = launcher_core::owner_client;
namespace protocol = launcher_core::protocol;
using launcher_core::discovery::IpcInfo;
using launcher_core::selfupdate_records::JournalState;
namespace json = launcher_core::json;
using protocol::CoreError;

namespace {

// The owner that serves now, once the session's record names it; none when
// no owner answers within the session's wait.
asio::awaitable<std::optional<IpcInfo>> owner_serving_now(owner_client::ClientSession& session) {
  auto refreshing = session.refresh_owner_endpoint();
  auto refreshed = co_await std::move(refreshing);
  if (!refreshed) co_return std::nullopt;
  auto reading = session.current_record();
  co_return co_await std::move(reading);
}

std::string unknown_outcome(std::string_view command, const IpcInfo& sent_to) {
  return fmt::format(
      "the owner (pid {}) ended before it answered {}, and no owner answers now: how it ended is not known\n",
      sent_to.pid, command);
}

Answer lost_with_note(const ArmContext& context, CoreError lost, std::string note) {
  context.options.notes->push_back(std::move(note));
  return std::unexpected(std::move(lost));
}

// Whether the activation status the owner serving now (`now`) gave says
// that the apply sent to `sent_to` went through.
bool apply_went_through(const std::expected<protocol::ActivationProof, CoreError>& status,
                        const std::optional<std::string>& operation_id, const IpcInfo& now, const IpcInfo& sent_to) {
  // The owner proves an activation while it is the bound winner; only one
  // that committed ("activation_complete") went through: before its commit
  // ("stabilizing") the update can still roll back.
  if (status) {
    return status->state == json::word_of(JournalState::activation_complete) && status->owner_pid == now.pid &&
           status->owner_epoch == now.epoch && (!operation_id || status->operation_id == *operation_id);
  }
  // Its winner finalized it already. The journal holds one operation at a
  // time, so it is this apply's only if the owner serving now runs another
  // version than the one the apply went to.
  const auto* refused = status.error().get_if<CoreError::NotImplemented>();
  return refused != nullptr && refused->message == launcher_core::selfupdate_handoff::kActivationRetired &&
         now.version != sent_to.version;
}

}  // namespace

bool answer_lost(owner_client::ClientSession::RequestCounts before, owner_client::ClientSession::RequestCounts after) {
  return after.written > before.written && after.answered == before.answered;
}

asio::awaitable<Answer> ask_install_outcome(ArmContext context, protocol::InstallUpdateRequest request,
                                            std::optional<std::string> operation_id, IpcInfo sent_to, CoreError lost) {
  if (!operation_id) co_return std::unexpected(std::move(lost));
  const auto now = co_await owner_serving_now(context.session);
  if (!now)
    co_return lost_with_note(context, std::move(lost), unknown_outcome(command_table::InstallUpdate::name, sent_to));
  if (now->epoch == sent_to.epoch) {
    auto asking =
        call_owner<command_table::InstallUpdate>(context.session, std::move(request), std::move(operation_id));
    co_return co_await std::move(asking);
  }
  co_return lost_with_note(
      context, std::move(lost),
      fmt::format("the owner (pid {}) ended before it answered {}; the owner that serves now (pid {}) knows nothing "
                  "of operation '{}': how it ended is not known\n",
                  sent_to.pid, command_table::InstallUpdate::name, now->pid, *operation_id));
}

asio::awaitable<Answer> ask_apply_outcome(ArmContext context, protocol::ApplySelfUpdateRequest request,
                                          std::optional<std::string> operation_id, IpcInfo sent_to, CoreError lost) {
  const auto now = co_await owner_serving_now(context.session);
  if (!now) {
    co_return lost_with_note(context, std::move(lost), unknown_outcome(command_table::ApplySelfUpdate::name, sent_to));
  }
  if (now->epoch == sent_to.epoch) {
    // Without an id the owner could only take it for a new apply.
    if (!operation_id) co_return std::unexpected(std::move(lost));
    auto asking =
        call_owner<command_table::ApplySelfUpdate>(context.session, std::move(request), std::move(operation_id));
    co_return co_await std::move(asking);
  }
  auto asking = owner_client::call<command_table::SelfUpdateActivationStatus>(context.session);
  const auto status = co_await std::move(asking);
  if (apply_went_through(status, operation_id, *now, sent_to)) {
    // What the owner answers once a hand-off committed.
    co_return printed_payload(protocol::ApplySelfUpdateResponse{protocol::ApplySelfUpdateState::applying, true});
  }
  const std::string said =
      status ? fmt::format("an activation of operation '{}' ({})", status->operation_id, status->state)
             : status.error().display();
  co_return lost_with_note(
      context, std::move(lost),
      fmt::format("the owner (pid {}) ended before it answered {}; asked how it ended, the owner that serves now "
                  "(pid {}, version {}) holds no proof of it: {}\n",
                  sent_to.pid, command_table::ApplySelfUpdate::name, now->pid, now->version, said));
}

}  // namespace tamctl::runner

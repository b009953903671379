#include "owner_client/readiness.hpp"

#include <fmt/format.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "command_table/games_commands.hpp"
#include "command_table/self_update_commands.hpp"
#include "ipc/deadline.hpp"
#include "ipc/duration_text.hpp"
#include "owner_client/discovery.hpp"
#include "owner_client/owner_connection.hpp"
#include "owner_client/round_trip.hpp"

namespace launcher_core::owner_client {

// What the first readiness answer says; kept in a coroutine's frame, so not
// in an anonymous namespace.
namespace readiness_detail {
enum class FirstAnswer { ready, readiness_only };
}  // namespace readiness_detail

namespace {

using ipc::io_error;
using ipc::ipc_error;
using readiness_detail::FirstAnswer;

// Writes one readiness request and reads its answer line.
asio::awaitable<std::expected<std::string, CoreError>> readiness_exchange(OwnerConnection& connection,
                                                                          const IpcInfo& record,
                                                                          std::string_view command,
                                                                          const ClientTimeouts& timeouts) {
  const json::Value no_params(json::Object{});
  std::string line = request_line(record, command, no_params, std::nullopt);
  auto written = co_await write_line_within(connection.socket(), std::move(line), timeouts.readiness_exchange);
  if (!written) {
    if (written.error().kind == LineWriteFailure::Kind::timed_out) {
      co_return std::unexpected(ipc_error("readiness write timed out"));
    }
    co_return std::unexpected(io_error(written.error().text));
  }
  auto read = co_await read_line_within(connection.reader(), kAnswerLineLimit, timeouts.readiness_exchange);
  switch (read.kind) {
    case LineRead::Kind::line:
      co_return std::move(read.text);
    case LineRead::Kind::timed_out:
      co_return std::unexpected(ipc_error("readiness response timed out (silent peer)"));
    case LineRead::Kind::end_of_stream:
      co_return std::unexpected(ipc_error("Owner closed connection during readiness"));
    case LineRead::Kind::too_long:
      co_return std::unexpected(
          CoreError(CoreError::Serialization{fmt::format("response line longer than {} bytes", kAnswerLineLimit)}));
    case LineRead::Kind::failed:
      break;
  }
  co_return std::unexpected(io_error(std::move(read.text)));
}

// The refusals that say this owner does not serve at all: its authority is
// lost or it is shutting down, the token was not taken, the exchange broke.
bool refuses_service(const CoreError& error) {
  return error.is<CoreError::LockError>() || error.is<CoreError::AuthenticationFailed>() ||
         error.is<CoreError::IpcError>();
}

std::expected<FirstAnswer, CoreError> judge_game_list_answer(std::string_view line) {
  auto envelope = protocol::read_response<protocol::ListGamesResponse>(line);
  if (!envelope) return std::unexpected(protocol::serialization_error(envelope.error()));
  if (envelope->success) return FirstAnswer::ready;
  if (!envelope->error) return std::unexpected(ipc_error("readiness handshake refused"));
  const auto* lock = envelope->error->get_if<CoreError::LockError>();
  if (lock != nullptr && is_readiness_only_error(lock->reason)) return FirstAnswer::readiness_only;
  if (refuses_service(*envelope->error)) return std::unexpected(std::move(*envelope->error));
  // The owner serves and answered the request with an error of its own (a
  // store it cannot read, say). Waiting for a game list would wait forever
  // on such an owner; the user's command runs instead, and its own answer,
  // error or not, is what the user sees.
  return FirstAnswer::ready;
}

std::expected<void, CoreError> judge_activation_answer(std::string_view line) {
  auto envelope = protocol::read_response<json::Value>(line);
  if (!envelope) return std::unexpected(protocol::serialization_error(envelope.error()));
  if (envelope->success) return {};
  return std::unexpected(require_readiness_error(std::move(envelope->error)));
}

// The last part of the timed-out message, from one more discovery.
std::optional<std::string> last_failure_text(const OwnerSearch& search) {
  auto record = discover_owner(search.fs, search.data_root, search.flavor);
  if (record) return fmt::format("endpoint {} unpublished or silent", record->endpoint);
  if (record.error().is<CoreError::InvalidArgument>()) return std::nullopt;
  return record.error().display();
}

// What the files of the data root say, from a fresh look at them.
std::string discovery_diagnostic(const OwnerSearch& search, bool published) {
  return describe_discovery_state(search.fs, search.data_root, published, last_failure_text(search));
}

}  // namespace

CoreError require_readiness_error(std::optional<CoreError> error) {
  if (!error) return ipc_error("readiness handshake refused");
  return std::move(*error);
}

asio::awaitable<std::expected<void, CoreError>> probe_owner_readiness(IpcInfo record, ClientTimeouts timeouts) {
  auto connection = co_await connect_owner(record, timeouts);
  if (!connection) co_return std::unexpected(connection.error());

  auto games = co_await readiness_exchange(*connection, record, command_table::ListGames::name, timeouts);
  if (!games) co_return std::unexpected(games.error());
  auto first = judge_game_list_answer(*games);
  if (!first) co_return std::unexpected(first.error());
  if (*first == FirstAnswer::ready) co_return std::expected<void, CoreError>{};

  // Readiness-only mode admits just the activation status query.
  auto status =
      co_await readiness_exchange(*connection, record, command_table::SelfUpdateActivationStatus::name, timeouts);
  if (!status) co_return std::unexpected(status.error());
  co_return judge_activation_answer(*status);
}

asio::awaitable<std::expected<IpcInfo, CoreError>> wait_for_owner_readiness(OwnerSearch search,
                                                                            std::chrono::nanoseconds timeout,
                                                                            ClientTimeouts timeouts) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  bool published = false;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    auto record = discover_owner(search.fs, search.data_root, search.flavor);
    if (record) {
      published = true;
      const auto left = deadline - Clock::now();
      // No time left means no probe: a probe given none could still win a
      // race against an expired timer.
      if (left > Clock::duration::zero()) {
        auto probe = co_await ipc::within(left, probe_owner_readiness(*record, timeouts));
        if (probe && *probe) co_return std::move(*record);
      }
    } else if (record.error().is<CoreError::InvalidArgument>()) {
      co_return std::unexpected(record.error());
    }
    if (Clock::now() >= deadline) break;
    pause.expires_after(timeouts.readiness_poll);
    co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
  co_return std::unexpected(owner_wait_timed_out(search, timeout, published));
}

CoreError owner_wait_timed_out(const OwnerSearch& search, std::chrono::nanoseconds waited, bool published) {
  return ipc_error(fmt::format("timed out after {} waiting for active core owner at {}; {}", ipc::duration_text(waited),
                               search.data_root, discovery_diagnostic(search, published)));
}

CoreError owner_start_ended_early(const OwnerSearch& search, std::string_view fate, bool published) {
  return ipc_error(
      fmt::format("{} before it was ready at {}; {}", fate, search.data_root, discovery_diagnostic(search, published)));
}

}  // namespace launcher_core::owner_client

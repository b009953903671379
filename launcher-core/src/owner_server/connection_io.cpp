#include "owner_server/internal/connection_io.hpp"

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <utility>

#include "ipc/deadline.hpp"

namespace launcher_core::owner::server::internal {

asio::awaitable<bool> stop_requested() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

namespace {

asio::awaitable<std::tuple<std::error_code, std::size_t>> write_all(Socket& socket, const std::string& line) {
  co_return co_await asio::async_write(socket, asio::buffer(line), asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<WriteOutcome> ConnectionIo::write_line(std::string line) {
  auto outcome = co_await ipc::within(inputs_.limits.write, write_all(socket_, line));
  if (!outcome) co_return WriteOutcome{WriteOutcome::Status::timed_out, {}};
  auto [ec, written] = *outcome;
  if (ec) co_return WriteOutcome{WriteOutcome::Status::failed, ec.message()};
  if (written != line.size()) co_return WriteOutcome{WriteOutcome::Status::failed, "write accepted no bytes"};
  co_return WriteOutcome{};
}

asio::awaitable<bool> ConnectionIo::send_reply(std::optional<std::string> operation_id, const Reply& reply) {
  if (!reply) co_return co_await send_failure(std::move(operation_id), reply.error());
  std::string line;
  line.reserve(128);
  protocol::serialize_response_envelope_json(protocol::success_response(std::move(operation_id), *reply), line);
  line.push_back('\n');
  co_return (co_await write_line(std::move(line))).written();
}

asio::awaitable<bool> ConnectionIo::send_failure(std::optional<std::string> operation_id, CoreError error) {
  const auto envelope = protocol::failure_response(std::move(operation_id), std::move(error));
  co_return co_await send_envelope(envelope);
}

asio::awaitable<bool> ConnectionIo::send_envelope(const protocol::ResponseEnvelope<protocol::NoPayload>& envelope) {
  std::string line;
  line.reserve(128);
  protocol::serialize_empty_response_envelope_json(envelope, line);
  line.push_back('\n');
  co_return (co_await write_line(std::move(line))).written();
}

}  // namespace launcher_core::owner::server::internal

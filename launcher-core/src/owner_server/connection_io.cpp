#include "owner_server/internal/connection_io.hpp"

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <utility>

namespace launcher_core::owner_server::internal {

asio::awaitable<bool> stop_requested() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

namespace {

// The rest of `line`, from `from` on.
asio::awaitable<std::tuple<std::error_code, std::size_t>> write_all(Socket& socket, const std::string& line,
                                                                    std::size_t from) {
  co_return co_await asio::async_write(socket, asio::buffer(line) + from,
                                       asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace

ConnectionIo::ConnectionIo(const asio::any_io_executor& executor, Socket& socket, const ConnectionInputs& inputs)
    : socket_(socket), inputs_(inputs), deadline_(executor, socket) {
  // Writes are tried at once first (see write_line); a socket that cannot
  // be made non-blocking only makes them wait for the reactor.
  std::error_code ignored;
  socket_.non_blocking(true, ignored);
}

asio::awaitable<WriteOutcome> ConnectionIo::write_line(std::string line) {
  // A line almost always fits the socket's send buffer: written there and
  // then, it needs neither a wait nor its deadline. What does not fit
  // (a peer that stopped reading) is written under the deadline.
  std::error_code ec;
  std::size_t sent = 0;
  if (socket_.non_blocking()) {
    sent = socket_.write_some(asio::buffer(line), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec.clear();
    if (ec) co_return WriteOutcome{WriteOutcome::Status::failed, ec.message()};
    if (sent == line.size()) co_return WriteOutcome{};
  }
  auto outcome = co_await deadline_.within(inputs_.limits.write, write_all(socket_, line, sent));
  if (!outcome) co_return WriteOutcome{WriteOutcome::Status::timed_out, {}};
  auto [write_ec, written] = *outcome;
  if (write_ec) co_return WriteOutcome{WriteOutcome::Status::failed, write_ec.message()};
  if (sent + written != line.size()) co_return WriteOutcome{WriteOutcome::Status::failed, "write accepted no bytes"};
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

}  // namespace launcher_core::owner_server::internal

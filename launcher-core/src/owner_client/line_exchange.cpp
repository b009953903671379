/*
 * Wraps one-line writes and reads of the client socket in ipc::within deadlines and reduces each
 * outcome to a small kind plus the system's text. Writes use async_write, which keeps writing
 * until every byte is sent or an error stops it; reads go through the connection's LineReader, so
 * bytes after a line stay buffered. Callers turn the kinds into their own error texts.
 */
#include "owner_client/line_exchange.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <tuple>
#include <utility>

#include "ipc/deadline.hpp"

namespace launcher_core::owner_client {

namespace {

// The buffer refers to `line` without copying it; write_line_within keeps the string alive in its
// own frame for the whole write.
asio::awaitable<std::tuple<asio::error_code, std::size_t>> write_all(Socket& socket, const std::string& line) {
  co_return co_await asio::async_write(socket, asio::buffer(line), asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<std::expected<void, LineWriteFailure>> write_line_within(Socket& socket, std::string line,
                                                                         std::chrono::nanoseconds limit) {
  auto outcome = co_await ipc::within(limit, write_all(socket, line));
  // An empty outcome means the deadline passed before the write completed.
  if (!outcome) co_return std::unexpected(LineWriteFailure{LineWriteFailure::Kind::timed_out, {}});
  auto [ec, written] = *outcome;
  if (ec) co_return std::unexpected(LineWriteFailure{LineWriteFailure::Kind::failed, ec.message()});
  // A byte count short of the line with no error code is still reported as failed.
  if (written != line.size()) {
    co_return std::unexpected(LineWriteFailure{LineWriteFailure::Kind::failed, "write accepted no bytes"});
  }
  co_return std::expected<void, LineWriteFailure>{};
}

namespace {

LineRead line_read_from(ipc::ClientLineResult result) {
  if (!result) {
    // An Io error gives its bare text; any other error kind gives its display text.
    const auto* io = result.error().get_if<protocol::CoreError::Io>();
    return {LineRead::Kind::failed, io ? io->text : result.error().display()};
  }
  switch (result->kind) {
    case ipc::ClientLine::Kind::end_of_stream:
      return {LineRead::Kind::end_of_stream, {}};
    case ipc::ClientLine::Kind::too_long:
      return {LineRead::Kind::too_long, {}};
    case ipc::ClientLine::Kind::line:
      break;
  }
  return {LineRead::Kind::line, std::move(result->text)};
}

}  // namespace

asio::awaitable<LineRead> read_line_within(Reader& reader, std::size_t max_length,
                                           std::optional<std::chrono::nanoseconds> limit) {
  // Without a limit no timer is armed: the read waits as long as the peer stays silent.
  if (!limit) {
    auto unlimited = co_await reader.read_line(max_length);
    co_return line_read_from(std::move(unlimited));
  }
  auto read = co_await ipc::within(*limit, reader.read_line(max_length));
  // An empty result means the deadline passed before a line arrived.
  if (!read) co_return LineRead{LineRead::Kind::timed_out, {}};
  co_return line_read_from(std::move(*read));
}

}  // namespace launcher_core::owner_client

/*
 * Runs the two blocking owner exchanges on the calling thread: each public function hands a
 * coroutine to async::block_on and turns what comes back into an optional. request_once goes
 * through connect_owner with its connect, hello-write, proof-read and request-write limits all set
 * to the one timeout, then writes one request and reads one answer line. exchange_first_line skips
 * the hello and writes the caller's line as the first one on a plain connection. A step that fails
 * ends its coroutine with none, and owner_request_once keeps only a successful envelope's payload.
 */
#include "selfupdate_handoff/owner_line_client.hpp"

#include <utility>

#include "async/block_on.hpp"
#include "owner_client/owner_connection.hpp"
#include "owner_client/round_trip.hpp"
#include "protocol/envelopes.hpp"

namespace launcher_core::selfupdate_handoff {

namespace {

// Passed to the reader unchanged, unlike the request's limit, which goes through without_line_feed
// first.
constexpr std::size_t kFirstLineAnswerLimit = 8 * 1024;

// The line limits count the line feed; the reader's do not.
std::size_t without_line_feed(std::size_t limit) { return limit == 0 ? 0 : limit - 1; }

// Its arguments are taken by value, so the coroutine frame holds its own copies for as long as it
// is suspended.
asio::awaitable<std::optional<std::string>> request_once(discovery::IpcInfo record, std::string command,
                                                         json::Value params, std::chrono::nanoseconds timeout,
                                                         std::size_t answer_limit) {
  owner_client::ClientTimeouts limits;
  // Only these four limits are set to `timeout`; any other field of ClientTimeouts keeps its
  // default.
  limits.connect = limits.hello_write = limits.proof_read = limits.request_write = timeout;
  auto connection = co_await owner_client::connect_owner(record, limits);
  // A connect or proof that fails gives none before anything is written.
  if (!connection) co_return std::nullopt;
  auto written = co_await owner_client::write_line_within(
      connection->socket(), owner_client::request_line(record, command, params, std::nullopt), timeout);
  if (!written) co_return std::nullopt;
  // The reader's cap excludes the line feed: the default 4 MiB, or 4,194,304 bytes, becomes
  // 4,194,303. A limit of 0 stays 0 instead of wrapping around.
  auto read = co_await owner_client::read_line_within(connection->reader(), without_line_feed(answer_limit), timeout);
  // Any read result other than a complete line, such as a timeout, gives none.
  if (read.kind != owner_client::LineRead::Kind::line) co_return std::nullopt;
  co_return std::move(read.text);
}

asio::awaitable<std::optional<std::string>> exchange_first_line(std::string endpoint, std::string line,
                                                                std::chrono::nanoseconds timeout) {
  auto socket = co_await owner_client::connect_endpoint(endpoint, timeout);
  if (!socket) co_return std::nullopt;
  owner_client::Reader reader(**socket);
  auto written = co_await owner_client::write_line_within(**socket, std::move(line), timeout);
  if (!written) co_return std::nullopt;
  auto read = co_await owner_client::read_line_within(reader, kFirstLineAnswerLimit, timeout);
  if (read.kind != owner_client::LineRead::Kind::line) co_return std::nullopt;
  co_return std::move(read.text);
}

}  // namespace

std::optional<json::Value> owner_request_once(const discovery::IpcInfo& record, std::string_view command,
                                              const json::Value& params, std::chrono::nanoseconds timeout,
                                              std::size_t answer_limit) {
  auto line = async::block_on(request_once(record, std::string(command), params, timeout, answer_limit));
  // Both levels must hold: block_on's result and the optional the coroutine returned inside it.
  if (!line || !*line) return std::nullopt;
  auto envelope = protocol::read_response<json::Value>(**line);
  // An answer that does not parse, reports failure or carries no data all give none.
  if (!envelope || !envelope->success || !envelope->data) return std::nullopt;
  return std::move(*envelope->data);
}

std::optional<std::string> first_line_exchange(std::string_view endpoint, std::string line,
                                               std::chrono::nanoseconds timeout) {
  // block_on's result wraps the coroutine's optional, which is returned as it is, so an inner none
  // stays none.
  auto answer = async::block_on(exchange_first_line(std::string(endpoint), std::move(line), timeout));
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

}  // namespace launcher_core::selfupdate_handoff

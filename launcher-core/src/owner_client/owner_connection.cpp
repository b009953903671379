#include "owner_client/owner_connection.hpp"

#include <fmt/format.h>

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/use_awaitable.hpp>
#include <charconv>
#include <optional>

#include "ipc/deadline.hpp"
#include "ipc/handshake_proof.hpp"
#include "owner_client/proof_line.hpp"
#include "protocol/frames.hpp"

namespace launcher_core::owner_client {

// Kept in a coroutine's frame, so not in an anonymous namespace.
namespace connection_detail {
// The host without brackets, the port as text for the resolver, and the same port as a number for
// a literal address.
struct HostPort {
  std::string host;
  std::string port;
  std::uint16_t port_number = 0;
};
}  // namespace connection_detail

namespace {

using asio::ip::tcp;
using connection_detail::HostPort;
using ipc::ipc_error;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::string_view kTcpPrefix = "tcp://";

// "host:port", the host of an IPv6 address in brackets; none when there is
// no port.
std::optional<HostPort> split_address(std::string_view address) {
  // The last colon separates the port, so "[::1]:4711" splits into host "[::1]" and port "4711".
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  std::uint16_t number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The port must be whole decimal that fits 16 bits: "" fails here, "70000" is out of range, and
  // "80x" leaves trailing text, so each gives none.
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size()) return std::nullopt;
  // Brackets are removed only as a pair, so "[::1]" becomes "::1" and a lone "[" stays.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return HostPort{std::string(host), std::string(port), number};
}

CoreError connect_failed(std::string_view address, const std::string& reason) {
  return ipc_error(fmt::format("Failed to connect to owner at {}: {}", address, reason));
}

// Connects to every address the host names, in turn, until one answers.
// The failure is the system's text of the last attempt.
asio::awaitable<std::expected<void, std::string>> connect_any(Socket& socket, const HostPort& target) {
  asio::error_code parse_error;
  // A host that parses as an IP address is dialed directly with no name lookup.
  auto literal = asio::ip::make_address(target.host, parse_error);
  if (!parse_error) {
    auto [ec] = co_await socket.async_connect(tcp::endpoint(literal, target.port_number), kAsTuple);
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>{};
  }
  // Any other host, such as "localhost", is resolved, and every returned address is tried until
  // one connects.
  tcp::resolver resolver(socket.get_executor());
  auto [resolve_error, results] = co_await resolver.async_resolve(target.host, target.port, kAsTuple);
  if (resolve_error) co_return std::unexpected(resolve_error.message());
  auto [ec, endpoint] = co_await asio::async_connect(socket, results, kAsTuple);
  (void)endpoint;
  if (ec) co_return std::unexpected(ec.message());
  co_return std::expected<void, std::string>{};
}

CoreError hello_write_error(const LineWriteFailure& failure) {
  if (failure.kind == LineWriteFailure::Kind::timed_out) return ipc_error("handshake hello write timed out");
  return ipc_error(fmt::format("handshake hello write failed: {}", failure.text));
}

}  // namespace

std::string_view endpoint_address(std::string_view endpoint) {
  // Returns a view into the caller's text, so that text must outlive the result.
  if (endpoint.starts_with(kTcpPrefix)) endpoint.remove_prefix(kTcpPrefix.size());
  return endpoint;
}

asio::awaitable<std::expected<std::unique_ptr<Socket>, CoreError>> connect_endpoint(std::string_view endpoint,
                                                                                    std::chrono::nanoseconds limit) {
  // An owned copy, because the address goes into error texts after the waits below.
  const std::string address(endpoint_address(endpoint));
  auto target = split_address(address);
  if (!target) co_return std::unexpected(connect_failed(address, "invalid socket address"));

  // The socket lives on the heap so the reader built over it keeps a valid reference when the
  // connection moves; it runs on the calling coroutine's executor.
  auto socket = std::make_unique<Socket>(co_await asio::this_coro::executor);
  // The outer result is empty on timeout; the inner one holds the connect outcome.
  auto connected = co_await ipc::within(limit, connect_any(*socket, *target));
  if (!connected) co_return std::unexpected(ipc_error(fmt::format("connect to owner at {} timed out", address)));
  if (!*connected) co_return std::unexpected(connect_failed(address, connected->error()));
  co_return socket;
}

asio::awaitable<std::expected<OwnerConnection, CoreError>> connect_owner(const IpcInfo& record,
                                                                         const ClientTimeouts& timeouts) {
  auto connected = co_await connect_endpoint(record.endpoint, timeouts.connect);
  if (!connected) co_return std::unexpected(connected.error());
  auto socket = std::move(*connected);

  // The reader is created before any read, so the proof line and every later line share its
  // buffer.
  auto reader = std::make_unique<Reader>(*socket);
  // A new nonce per connection; the proof is verified against this exact nonce.
  const std::string nonce = ipc::new_handshake_nonce();
  // Writing a described record cannot fail, so "handshake hello encodes"
  // never arises here.
  std::string hello;
  protocol::serialize_handshake_hello_json({std::string(protocol::kHandshakeWord), nonce}, hello);
  // write_line_within expects a line that already ends in a newline.
  hello.push_back('\n');
  auto written = co_await write_line_within(*socket, std::move(hello), timeouts.hello_write);
  if (!written) co_return std::unexpected(hello_write_error(written.error()));

  auto line = co_await read_proof_line(*reader, timeouts.proof_read);
  if (!line) co_return std::unexpected(line.error());
  auto proof = protocol::deserialize_handshake_proof(*line);
  // A line that does not parse, or one carrying another handshake word, is no hs1 proof.
  if (!proof || proof->handshake != protocol::kHandshakeWord) {
    co_return std::unexpected(ipc_error("owner endpoint did not prove ownership (not an hs1 proof)"));
  }
  // A mismatch in the token, nonce, epoch, flavor or protocol version fails verification.
  if (!ipc::verify_handshake_proof(record.auth_token, nonce, record.epoch, record.flavor, record.protocol_version,
                                   proof->proof)) {
    co_return std::unexpected(ipc_error("owner endpoint failed mutual authentication"));
  }
  // Socket and reader move in together, keeping the reader's reference to the socket valid.
  co_return OwnerConnection(std::move(socket), std::move(reader));
}

}  // namespace launcher_core::owner_client

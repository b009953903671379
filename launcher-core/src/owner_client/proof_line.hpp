#pragma once
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

#include "ipc/deadline.hpp"
#include "ipc/line_reader.hpp"
#include "ipc/transport_error.hpp"

namespace launcher_core::owner_client {

// The owner's HandshakeProof line may be at most this long (terminator
// excluded), and must arrive within the timeout.
inline constexpr std::size_t kProofLineLimit = 4096;
inline constexpr std::chrono::nanoseconds kProofReadTimeout = std::chrono::seconds{5};

// The IpcError texts of the proof read, spelled once.
[[nodiscard]] protocol::CoreError proof_timed_out();
[[nodiscard]] protocol::CoreError proof_read_failed(const std::string& reason);
[[nodiscard]] protocol::CoreError proof_missing();
[[nodiscard]] protocol::CoreError proof_too_large();

// Reads the owner's proof line. The size bound is enforced while the line
// arrives, not after: an endpoint that streams bytes without a line feed
// is cut off after 4,097 (4,098 with a carriage return) instead of filling
// the client's memory. Every failure is an IpcError.
template <class Stream>
asio::awaitable<std::expected<std::string, protocol::CoreError>> read_proof_line(
    ipc::LineReader<Stream>& reader, std::chrono::nanoseconds timeout = kProofReadTimeout) {
  auto read = co_await ipc::within(timeout, reader.read_line(kProofLineLimit));
  if (!read) co_return std::unexpected(proof_timed_out());
  if (!*read) {
    const auto* io = read->error().template get_if<protocol::CoreError::Io>();
    co_return std::unexpected(proof_read_failed(io ? io->text : read->error().display()));
  }
  switch ((*read)->kind) {
    case ipc::ClientLine::Kind::end_of_stream:
      co_return std::unexpected(proof_missing());
    case ipc::ClientLine::Kind::too_long:
      co_return std::unexpected(proof_too_large());
    case ipc::ClientLine::Kind::line:
      break;
  }
  co_return std::move((*read)->text);
}

}  // namespace launcher_core::owner_client

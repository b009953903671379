#pragma once
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "ipc/line_reader.hpp"

// The client's timed writes and reads of one line. Each step of the
// protocol words its own failures (a hello write that times out is not a
// request write that times out), so these report what happened and leave
// the wording to the caller.
namespace launcher_core::owner_client {

using Socket = asio::ip::tcp::socket;
using Reader = ipc::LineReader<Socket>;

struct LineWriteFailure {
  enum class Kind { timed_out, failed };
  Kind kind = Kind::failed;
  std::string text;  // the system's text, for `failed`
};

// Writes `line` (already ending in "\n") completely within `limit`; partial
// writes are continued. The line may be partly written on failure.
[[nodiscard]] asio::awaitable<std::expected<void, LineWriteFailure>> write_line_within(Socket& socket, std::string line,
                                                                                       std::chrono::nanoseconds limit);

struct LineRead {
  enum class Kind { line, end_of_stream, too_long, timed_out, failed };
  Kind kind = Kind::line;
  std::string text;  // the line, or the system's text for `failed`
};

// Reads one line of at most `max_length` bytes (terminator excluded), within
// `limit` when one is given, else for as long as it takes.
[[nodiscard]] asio::awaitable<LineRead> read_line_within(Reader& reader, std::size_t max_length,
                                                         std::optional<std::chrono::nanoseconds> limit);

}  // namespace launcher_core::owner_client

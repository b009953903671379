#pragma once
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ipc/line_buffer.hpp"
#include "ipc/transport_error.hpp"

namespace launcher_core::ipc {

// The owner's bound on every line it reads.
inline constexpr std::size_t kOwnerFrameLimit = 65536;

// One read: a line, or none at the end of the stream.
using LineResult = std::expected<std::optional<std::string>, CoreError>;

// Framing texts, spelled once.
[[nodiscard]] CoreError frame_too_large(std::size_t limit);
[[nodiscard]] CoreError frame_not_utf8(const std::string& decoder_text);
// The frame itself when it is UTF-8, else the framing failure.
[[nodiscard]] LineResult check_frame_utf8(std::string frame);

// What the client's read_line found.
struct ClientLine {
  enum class Kind { line, end_of_stream, too_long };
  Kind kind = Kind::line;
  std::string text;  // the line, for Kind::line
};
using ClientLineResult = std::expected<ClientLine, CoreError>;

// The receiving half of one connection: every line of the connection is
// read through the same reader, so bytes that arrive after a line feed are
// kept for the next line. Used by one coroutine at a time. The reader has
// no deadline of its own; callers put one around each read (within()).
template <class Stream>
class LineReader {
 public:
  explicit LineReader(Stream& stream) : stream_(stream) {}

  // The owner's frame: the bytes before the next line feed (a carriage
  // return stays in the frame), checked as UTF-8 once complete. A frame
  // longer than `limit` fails as soon as its byte limit + 1 arrives, line
  // feed or not ("frame size limit exceeded (max N bytes)"), and the next
  // read starts right after that byte. An unterminated last line is still a
  // frame; none means end of stream, and every read after it is none at
  // once. I/O failures are `Io`; size and UTF-8
  // failures `InvalidArgument` with command "framing".
  asio::awaitable<LineResult> read_bounded_frame(std::size_t limit) {
    std::string frame;
    for (;;) {
      switch (buffer_.take_line(frame, limit)) {
        case LineBuffer::Scan::complete:
          co_return check_frame_utf8(std::move(frame));
        case LineBuffer::Scan::over_limit:
          co_return std::unexpected(frame_too_large(limit));
        case LineBuffer::Scan::need_more:
          break;
      }
      auto received = co_await receive();
      if (!received) co_return std::unexpected(received.error());
      if (!*received) {
        if (frame.empty()) co_return std::optional<std::string>();
        co_return check_frame_utf8(std::move(frame));
      }
    }
  }

  // The client's line: the line feed and one carriage return right before
  // it are removed; an unterminated last line is still a line. The line
  // (terminator excluded) is bounded by `max_length` while it is read: a
  // peer can never make the client hold more than max_length + 2 bytes of
  // it, and an over-long line ends the read as `too_long`. The bound has no
  // default: every caller says how much a peer may send it. I/O failures
  // are `Io`.
  asio::awaitable<ClientLineResult> read_line(std::size_t max_length) {
    // Room for the carriage return; a bound of SIZE_MAX leaves none, and
    // nothing could hold that much anyway.
    std::optional<std::size_t> raw_limit;
    if (max_length < SIZE_MAX) raw_limit = max_length + 1;
    std::string line;
    for (;;) {
      switch (buffer_.take_line(line, raw_limit)) {
        case LineBuffer::Scan::complete:
          if (!line.empty() && line.back() == '\r') line.pop_back();
          co_return bounded(std::move(line), max_length);
        case LineBuffer::Scan::over_limit:
          co_return ClientLine{ClientLine::Kind::too_long, {}};
        case LineBuffer::Scan::need_more:
          break;
      }
      // One byte past the bound can only be a carriage return waiting for
      // its line feed; anything else is already too long.
      if (raw_limit && line.size() == *raw_limit && line.back() != '\r') {
        co_return ClientLine{ClientLine::Kind::too_long, {}};
      }
      auto received = co_await receive();
      if (!received) co_return std::unexpected(received.error());
      if (!*received) {
        if (line.empty()) co_return ClientLine{ClientLine::Kind::end_of_stream, {}};
        co_return bounded(std::move(line), max_length);
      }
    }
  }

 private:
  // true: bytes arrived; false: end of stream.
  asio::awaitable<std::expected<bool, CoreError>> receive() {
    // The end is told once: after a short read the socket layer waits for
    // the next readiness event before it reads again, and a closed peer
    // sends none, so asking again would wait for whatever deadline the
    // caller set instead of ending now.
    if (ended_) co_return false;
    auto area = buffer_.receive_area();
    auto [ec, count] = co_await stream_.async_read_some(asio::buffer(area.data(), area.size()),
                                                        asio::experimental::as_tuple(asio::use_awaitable));
    buffer_.received(count);
    if (count > 0) co_return true;
    if (ec == asio::error::eof) {
      ended_ = true;
      co_return false;
    }
    if (!ec) co_return true;  // nothing yet, no error: read again
    co_return std::unexpected(io_error(ec.message()));
  }

  static ClientLine bounded(std::string line, std::size_t max_length) {
    if (line.size() > max_length) return {ClientLine::Kind::too_long, {}};
    return {ClientLine::Kind::line, std::move(line)};
  }

  Stream& stream_;
  LineBuffer buffer_;
  bool ended_ = false;  // the peer closed its sending side
};

}  // namespace launcher_core::ipc

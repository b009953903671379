#pragma once
// An in-memory stream for the line readers: it hands out the fuzzer's bytes
// in chunks of a chosen size, then ends with end-of-stream or with a
// connection reset. Every completion is posted, as a socket's would be, so
// the readers meet the same suspension points as over a real connection.
#include <algorithm>
#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

namespace fuzz_stream {

enum class End { eof, reset };

class ChunkStream {
 public:
  using executor_type = asio::any_io_executor;

  ChunkStream(executor_type executor, std::string_view bytes, std::size_t chunk, End end)
      : executor_(std::move(executor)), rest_(bytes), chunk_(chunk), end_(end) {}

  executor_type get_executor() const { return executor_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    const asio::mutable_buffer into = *asio::buffer_sequence_begin(buffers);
    return asio::async_initiate<Token, void(asio::error_code, std::size_t)>(
        [this, into](auto handler) {
          const std::size_t n = std::min({into.size(), chunk_, rest_.size()});
          if (n > 0) std::memcpy(into.data(), rest_.data(), n);
          rest_.remove_prefix(n);
          asio::error_code ec;
          if (n == 0 && end_ == End::eof) ec = asio::error::eof;
          if (n == 0 && end_ == End::reset) ec = asio::error::connection_reset;
          asio::post(executor_, [handler = std::move(handler), ec, n]() mutable { std::move(handler)(ec, n); });
        },
        token);
  }

 private:
  executor_type executor_;
  std::string_view rest_;
  std::size_t chunk_;
  End end_;
};

// The chunk size for a stream of `size` bytes: `wanted`, but large enough
// that the stream takes at most 64 reads. Every read costs a few coroutine
// frames; small chunks show their effect on short streams just as well.
inline std::size_t chunk_for(std::size_t wanted, std::size_t size) { return std::max(wanted, size / 64 + 1); }

// Runs one read to its end on `io`; a reader that throws or never
// completes is a finding.
template <class T>
T run_to_end(asio::io_context& io, asio::awaitable<T> op) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(op), [&out](std::exception_ptr failure, T value) {
    if (failure) std::abort();
    out.emplace(std::move(value));
  });
  io.restart();
  io.run();
  if (!out) std::abort();
  return std::move(*out);
}

}  // namespace fuzz_stream

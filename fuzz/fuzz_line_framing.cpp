// The byte framing of the loopback connection through the real line reader,
// over an in-memory stream that hands the bytes out in chunks; each result
// must be what the whole stream, read at once, gives (line_model.hpp). The
// frame's UTF-8 check is also held against the engine's own decoder.
//
// Input: a selector, a chunk size, a bound, an ending, then the stream.
//   selector 'a': the owner's frames (read_bounded_frame), 'b': the client's
//                 lines (read_line); any byte counts modulo 2 from 'a'.
//   chunk:  bytes per read, 1 + the byte below 240, else a large size
//           (raised so that no stream takes more than 64 reads).
//   bound:  the byte itself below 240, else a large bound (SIZE_MAX: none).
//   ending: even: end of stream; odd: connection reset.
#include <array>
#include <asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "chunk_stream.hpp"
#include "ipc/line_reader.hpp"
#include "ipc/utf8_check.hpp"
#include "line_model.hpp"
#include "seed_report.hpp"
#include "text/utf8.hpp"

namespace {

namespace ipc = launcher_core::ipc;
using fuzz_stream::ChunkStream;

constexpr std::array<std::size_t, 8> kLargeChunks{255, 1000, 4095, 4096, 8191, 8192, 8193, 65536};
constexpr std::array<std::size_t, 8> kLargeBounds{255,          1000,    4096, 8191, 8192, ipc::kOwnerFrameLimit,
                                                  SIZE_MAX - 1, SIZE_MAX};

std::size_t chunk_of(std::uint8_t b) { return b < 240 ? 1u + b : kLargeChunks[b % kLargeChunks.size()]; }
std::size_t bound_of(std::uint8_t b) { return b < 240 ? b : kLargeBounds[b % kLargeBounds.size()]; }

// The frame check, the reference table and the shared decoder must
// agree on every byte string: well-formed or not, and where it goes wrong.
void check_utf8(std::string_view bytes) {
  const auto found = ipc::utf8_error(bytes);
  if (found != fuzz_line::utf8_error(bytes)) std::abort();
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t n = launcher_core::text::utf8_sequence_length(bytes.substr(i));
    if (n == 0) break;
    i += n;
  }
  const bool engine_ok = i == bytes.size();
  if (engine_ok != !found) std::abort();
  if (found && !found->ends_with(fmt::format("from index {}", i))) std::abort();
}

// Every read of one connection in a single coroutine, as the owner and the
// client read theirs.
template <class Read>
auto read_times(std::size_t count, Read read) -> asio::awaitable<std::vector<typename decltype(read())::value_type>> {
  std::vector<typename decltype(read())::value_type> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(co_await read());
  co_return out;
}

void owner_frames(asio::io_context& io, std::string_view bytes, std::size_t chunk, std::size_t bound,
                  fuzz_line::End end) {
  ChunkStream stream(io.get_executor(), bytes, chunk,
                     end == fuzz_line::End::eof ? fuzz_stream::End::eof : fuzz_stream::End::reset);
  ipc::LineReader<ChunkStream> reader(stream);
  const auto expected = fuzz_line::owner_frames(bytes, bound, end);
  const auto got =
      fuzz_stream::run_to_end(io, read_times(expected.size(), [&] { return reader.read_bounded_frame(bound); }));
  if (got != expected) std::abort();
  for (const auto& frame : got)
    if (frame && *frame) fuzz_seed::accepted("frame");
}

void client_lines(asio::io_context& io, std::string_view bytes, std::size_t chunk, std::size_t bound,
                  fuzz_line::End end) {
  ChunkStream stream(io.get_executor(), bytes, chunk,
                     end == fuzz_line::End::eof ? fuzz_stream::End::eof : fuzz_stream::End::reset);
  ipc::LineReader<ChunkStream> reader(stream);
  const auto expected = fuzz_line::client_lines(bytes, bound, end);
  const auto got = fuzz_stream::run_to_end(io, read_times(expected.size(), [&] { return reader.read_line(bound); }));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& want = expected[i];
    if (want.error) {
      if (got[i] || got[i].error() != *want.error) std::abort();
      continue;
    }
    if (!got[i] || got[i]->kind != want.line->kind || got[i]->text != want.line->text) std::abort();
    if (got[i]->kind == ipc::ClientLine::Kind::line) fuzz_seed::accepted("line");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 4, size - 4);
  const std::size_t chunk = fuzz_stream::chunk_for(chunk_of(data[1]), bytes.size());
  const std::size_t bound = bound_of(data[2]);
  const auto end = data[3] % 2 == 0 ? fuzz_line::End::eof : fuzz_line::End::reset;
  check_utf8(bytes);
  asio::io_context io;
  if (static_cast<std::uint8_t>(data[0] - 'a') % 2 == 0)
    owner_frames(io, bytes, chunk, bound, end);
  else
    client_lines(io, bytes, chunk, bound, end);
  return 0;
}

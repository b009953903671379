#include "patch/internal/range_compressor.hpp"

#include <algorithm>

namespace launcher_core::patch::internal {
namespace {

constexpr std::size_t kDeflateOutputStep = 64 * 1024;
// zlib counts input in 32-bit units; a larger range is fed in pieces of
// this size, which leaves its output unchanged.
constexpr std::size_t kDeflateInputPiece = std::size_t{1} << 30;

using K = PatchErrorKind;

// One encoder step into `output` with at most 64 KiB of room, and never
// more room than one byte past the cap; the bytes it wrote are added to
// `produced`.
int deflate_step(z_stream& stream, int flush, ByteBuffer& output, std::uint64_t cap, std::uint64_t& produced) {
  const std::size_t room =
      give_output_room(stream, output, cap - std::min<std::uint64_t>(cap, output.size()), kDeflateOutputStep);
  const int status = deflate(&stream, flush);
  const std::size_t got = room - stream.avail_out;
  output.commit(got);
  produced += got;
  return status;
}

PatchResult<void> growth_checked(const ByteBuffer& output, std::uint64_t cap, std::uint64_t produced) {
  if (produced > kMaxCompressedRange) {
    return patch_failure(K::LimitExceeded, "recompressed range exceeds the work cap");
  }
  if (output.size() > cap) return recompressed_over_cap(cap);
  return {};
}

}  // namespace

std::unexpected<PatchError> recompressed_over_cap(std::uint64_t cap) {
  return patch_failure(K::LimitExceeded, "recompressed output exceeds the {} byte work cap", cap);
}

PatchResult<void> RangeCompressor::compress(ByteBuffer& output, std::uint64_t cap, std::string_view range, int level,
                                            DeflateWrapper wrapper) {
  auto encoder = encoder_for(level, wrapper);
  if (!encoder) return std::unexpected(encoder.error());
  z_stream& stream = **encoder;
  std::uint64_t produced = 0;
  std::size_t fed = 0;
  while (fed < range.size() || stream.avail_in > 0) {
    feed_input(stream, range, fed, kDeflateInputPiece);
    const int status = deflate_step(stream, Z_NO_FLUSH, output, cap, produced);
    if (auto grown = growth_checked(output, cap, produced); !grown) return grown;
    if (status == Z_OK) continue;
    if (status == Z_BUF_ERROR) return patch_failure(K::Malformed, "deflate stalled");
    return patch_failure(K::Malformed, "deflate failed: {}", zlib_text(stream, status));
  }
  for (;;) {
    const int status = deflate_step(stream, Z_FINISH, output, cap, produced);
    if (auto grown = growth_checked(output, cap, produced); !grown) return grown;
    if (status == Z_STREAM_END) return {};
    if (status != Z_OK) return patch_failure(K::Malformed, "deflate finish failed: {}", zlib_text(stream, status));
  }
}

PatchResult<z_stream*> RangeCompressor::encoder_for(int level, DeflateWrapper wrapper) {
  const bool raw = wrapper == DeflateWrapper::raw;
  auto& slot = encoders_[static_cast<std::size_t>((level - 1) * 2 + (raw ? 1 : 0))];
  if (!slot) {
    slot = std::make_unique<Deflater>(level, raw ? -MAX_WBITS : MAX_WBITS);
  } else if (slot->status() == Z_OK) {
    if (const int reset = deflateReset(&slot->stream()); reset != Z_OK) {
      return patch_failure(K::Malformed, "deflate failed: {}", zlib_text(slot->stream(), reset));
    }
  }
  if (slot->status() != Z_OK) {
    return patch_failure(K::Malformed, "deflate failed: {}", zlib_text(slot->stream(), slot->status()));
  }
  // A reset keeps the input pointers; each range is fed from its start.
  slot->stream().next_in = nullptr;
  slot->stream().avail_in = 0;
  return &slot->stream();
}

}  // namespace launcher_core::patch::internal

#include "patch/recompress_ranges.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "patch/internal/zlib_stream.hpp"

namespace launcher_core::patch {
namespace {

constexpr std::size_t kDeflateOutputStep = 64 * 1024;
// zlib counts input in 32-bit units; a larger range is fed in pieces of
// this size, which leaves its output unchanged.
constexpr std::size_t kDeflateInputPiece = std::size_t{1} << 30;
constexpr std::uint64_t kMaxCompressedRange = std::uint64_t{1} << 31;

using K = PatchErrorKind;

std::unexpected<PatchError> output_over_cap(std::uint64_t cap) {
  return patch_failure(K::LimitExceeded, "recompressed output exceeds the {} byte work cap", cap);
}

// Compresses `range` onto the end of `output`, which may not grow past
// `cap`.
class RangeCompressor {
 public:
  RangeCompressor(ByteBuffer& output, std::uint64_t cap) : output_(output), cap_(cap) {}

  PatchResult<void> compress(std::string_view range, int level, DeflateWrapper wrapper) {
    auto encoder = encoder_for(level, wrapper);
    if (!encoder) return std::unexpected(encoder.error());
    z_stream& stream = **encoder;
    produced_ = 0;
    std::size_t fed = 0;
    while (fed < range.size() || stream.avail_in > 0) {
      if (stream.avail_in == 0) {
        const std::size_t piece = std::min(kDeflateInputPiece, range.size() - fed);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(range.data() + fed));
        stream.avail_in = static_cast<uInt>(piece);
        fed += piece;
      }
      const int status = step(stream, Z_NO_FLUSH);
      if (auto grown = check_growth(); !grown) return grown;
      if (status == Z_OK) continue;
      if (status == Z_BUF_ERROR) return patch_failure(K::Malformed, "deflate stalled");
      return patch_failure(K::Malformed, "deflate failed: {}", internal::zlib_text(stream, status));
    }
    for (;;) {
      const int status = step(stream, Z_FINISH);
      if (auto grown = check_growth(); !grown) return grown;
      if (status == Z_STREAM_END) return {};
      if (status != Z_OK) {
        return patch_failure(K::Malformed, "deflate finish failed: {}", internal::zlib_text(stream, status));
      }
    }
  }

 private:
  // The encoder for these settings, ready for a new stream. A JAR has
  // thousands of deflated members: each setting's encoder is made once and
  // reset for every further range (a reset encoder produces what a new one
  // would), instead of allocating and clearing its quarter megabyte of
  // tables per range.
  PatchResult<z_stream*> encoder_for(int level, DeflateWrapper wrapper) {
    const bool raw = wrapper == DeflateWrapper::raw;
    auto& slot = encoders_[static_cast<std::size_t>((level - 1) * 2 + (raw ? 1 : 0))];
    if (!slot) {
      slot = std::make_unique<internal::Deflater>(level, raw ? -MAX_WBITS : MAX_WBITS);
    } else if (slot->status() == Z_OK) {
      if (const int reset = deflateReset(&slot->stream()); reset != Z_OK) {
        return patch_failure(K::Malformed, "deflate failed: {}", internal::zlib_text(slot->stream(), reset));
      }
    }
    if (slot->status() != Z_OK) {
      return patch_failure(K::Malformed, "deflate failed: {}", internal::zlib_text(slot->stream(), slot->status()));
    }
    // A reset keeps the input pointers; each range is fed from its start.
    slot->stream().next_in = nullptr;
    slot->stream().avail_in = 0;
    return &slot->stream();
  }

  // One encoder call with at most 64 KiB of room, and never more room than
  // one byte past the cap.
  int step(z_stream& stream, int flush) {
    const std::uint64_t left = cap_ - std::min<std::uint64_t>(cap_, output_.size());
    const std::size_t room = left >= kDeflateOutputStep ? kDeflateOutputStep : static_cast<std::size_t>(left) + 1;
    output_.reserve_more(room);
    stream.next_out = output_.tail();
    stream.avail_out = static_cast<uInt>(room);
    const int status = deflate(&stream, flush);
    const std::size_t got = room - stream.avail_out;
    output_.commit(got);
    produced_ += got;
    return status;
  }

  PatchResult<void> check_growth() const {
    if (produced_ > kMaxCompressedRange)
      return patch_failure(K::LimitExceeded, "recompressed range exceeds the work cap");
    if (output_.size() > cap_) return output_over_cap(cap_);
    return {};
  }

  ByteBuffer& output_;
  std::uint64_t cap_;
  std::uint64_t produced_ = 0;
  std::array<std::unique_ptr<internal::Deflater>, 18> encoders_;  // levels 1 to 9, zlib and raw
};

PatchResult<void> copy_capped(ByteBuffer& output, std::string_view bytes, std::uint64_t cap) {
  if (bytes.size() > cap - std::min<std::uint64_t>(cap, output.size())) return output_over_cap(cap);
  output.append(bytes);
  return {};
}

}  // namespace

PatchResult<ByteBuffer> patch_recompress_ranges(std::string_view image, std::span<const RecompressionRange> ranges,
                                                std::uint64_t work_cap) {
  ByteBuffer output;
  // Compression rarely makes the output longer than the image, which is
  // already held; room beyond what is written is never touched.
  output.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(image.size(), work_cap)) + 1);
  RangeCompressor compressor(output, work_cap);
  std::uint64_t cursor = 0;
  for (const RecompressionRange& range : ranges) {
    if (range.offset > image.size() || range.length > image.size() - range.offset) {
      return patch_failure(K::Malformed, "recompression range outside the new image");
    }
    if (range.offset < cursor) return patch_failure(K::Malformed, "recompression ranges out of order or overlapping");
    if (auto copied = copy_capped(output, image.substr(cursor, range.offset - cursor), work_cap); !copied) {
      return std::unexpected(copied.error());
    }
    if (auto done = compressor.compress(image.substr(range.offset, range.length), range.level, range.wrapper); !done) {
      return std::unexpected(done.error());
    }
    cursor = range.offset + range.length;
  }
  if (auto rest = copy_capped(output, image.substr(cursor), work_cap); !rest) return std::unexpected(rest.error());
  return output;
}

}  // namespace launcher_core::patch

#include "patch/patch_gunzip.hpp"

#include <algorithm>
#include <limits>

#include "patch/internal/zlib_stream.hpp"

namespace launcher_core::patch {
namespace {

constexpr std::size_t kGunzipInputStep = 32 * 1024;
constexpr std::size_t kGunzipOutputStep = 64 * 1024;

std::unexpected<PatchError> gzip_failed(std::string_view text) {
  return patch_failure(PatchErrorKind::Malformed, "gzip decode failed: {}", text);
}

std::unexpected<PatchError> stream_over_cap(std::uint64_t cap) {
  return patch_failure(PatchErrorKind::LimitExceeded, "decompressed patch stream exceeds the {} byte cap", cap);
}

// Decodes until the stream ends or at least `want` bytes are out.
PatchResult<ByteBuffer> gunzip_until(std::string_view blob, std::uint64_t cap, std::uint64_t want) {
  internal::Inflater inflater(16 + MAX_WBITS);
  z_stream& stream = inflater.stream();
  if (inflater.status() != Z_OK) return gzip_failed(internal::zlib_text(stream, inflater.status()));
  ByteBuffer out;
  std::size_t fed = 0;
  for (;;) {
    internal::feed_input(stream, blob, fed, kGunzipInputStep);
    // One byte past the cap is room enough to tell that the stream is too
    // long, so no more than that is ever produced.
    const std::size_t step =
        internal::give_output_room(stream, out, cap - std::min<std::uint64_t>(cap, out.size()), kGunzipOutputStep);
    const int status = inflate(&stream, Z_NO_FLUSH);
    out.commit(step - stream.avail_out);
    if (out.size() > cap) return stream_over_cap(cap);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      return gzip_failed(internal::zlib_text(stream, status));
    }
    if (out.size() >= want) return out;
    if (status == Z_STREAM_END) {
      if (stream.avail_in == 0 && fed == blob.size()) return out;
      // Another gzip member follows: its output continues this one's.
      if (const int reset = inflateReset(&stream); reset != Z_OK) {
        return gzip_failed(internal::zlib_text(stream, reset));
      }
      continue;
    }
    if (status == Z_BUF_ERROR) {
      // No progress with room to write: the input is used up.
      if (stream.avail_in == 0 && fed == blob.size()) return gzip_failed("unexpected end of stream");
      continue;
    }
  }
}

}  // namespace

PatchResult<ByteBuffer> patch_stream_gunzip(std::string_view blob, std::uint64_t cap) {
  return gunzip_until(blob, cap, std::numeric_limits<std::uint64_t>::max());
}

PatchResult<ByteBuffer> patch_stream_gunzip_prefix(std::string_view blob, std::uint64_t cap, std::uint64_t want) {
  return gunzip_until(blob, cap, want);
}

}  // namespace launcher_core::patch

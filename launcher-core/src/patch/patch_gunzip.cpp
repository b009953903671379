#include "patch/patch_gunzip.hpp"

#include <algorithm>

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

}  // namespace

PatchResult<ByteBuffer> patch_stream_gunzip(std::string_view blob, std::uint64_t cap) {
  internal::Inflater inflater(16 + MAX_WBITS);
  z_stream& stream = inflater.stream();
  if (inflater.status() != Z_OK) return gzip_failed(internal::zlib_text(stream, inflater.status()));
  ByteBuffer out;
  std::size_t fed = 0;
  for (;;) {
    if (stream.avail_in == 0 && fed < blob.size()) {
      const std::size_t step = std::min(kGunzipInputStep, blob.size() - fed);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(blob.data() + fed));
      stream.avail_in = static_cast<uInt>(step);
      fed += step;
    }
    // One byte past the cap is room enough to tell that the stream is too
    // long, so no more than that is ever produced.
    const std::uint64_t allowed = cap - std::min<std::uint64_t>(cap, out.size());
    const std::size_t step = allowed >= kGunzipOutputStep ? kGunzipOutputStep : static_cast<std::size_t>(allowed) + 1;
    out.reserve_more(step);
    stream.next_out = out.tail();
    stream.avail_out = static_cast<uInt>(step);
    const int status = inflate(&stream, Z_NO_FLUSH);
    out.commit(step - stream.avail_out);
    if (out.size() > cap) return stream_over_cap(cap);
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
    if (status != Z_OK) return gzip_failed(internal::zlib_text(stream, status));
  }
}

}  // namespace launcher_core::patch

#include "patch/uncompress_ranges.hpp"

#include <algorithm>

#include "patch/internal/zlib_stream.hpp"

namespace launcher_core::patch {
namespace {

constexpr std::size_t kInflateInputStep = 32 * 1024;
constexpr std::size_t kInflateOutputStep = 64 * 1024;

using K = PatchErrorKind;

std::unexpected<PatchError> image_over_cap(std::uint64_t cap) {
  return patch_failure(K::LimitExceeded, "delta-friendly image exceeds the {} byte work cap", cap);
}

PatchResult<void> append_capped(ByteBuffer& image, std::string_view bytes, std::uint64_t cap) {
  if (bytes.size() > cap - std::min<std::uint64_t>(cap, image.size())) return image_over_cap(cap);
  image.append(bytes);
  return {};
}

// Inflates one raw deflate stream onto the end of `image`, at most `allowed`
// bytes of it. One decoder serves every range, reset before each: a JAR has
// thousands of deflated members.
PatchResult<void> inflate_range(internal::Inflater& inflater, std::string_view compressed, std::uint64_t allowed,
                                ByteBuffer& image) {
  z_stream& stream = inflater.stream();
  if (inflater.status() != Z_OK) {
    return patch_failure(K::Malformed, "deflate decode failed: {}", internal::zlib_text(stream, inflater.status()));
  }
  if (const int reset = inflateReset(&stream); reset != Z_OK) {
    return patch_failure(K::Malformed, "deflate decode failed: {}", internal::zlib_text(stream, reset));
  }
  // A reset keeps the input pointers: the bytes the previous range left
  // after its end marker must not become this range's first ones.
  stream.next_in = nullptr;
  stream.avail_in = 0;
  std::size_t fed = 0;
  std::uint64_t produced = 0;
  for (;;) {
    if (stream.avail_in == 0 && fed < compressed.size()) {
      const std::size_t step = std::min(kInflateInputStep, compressed.size() - fed);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + fed));
      stream.avail_in = static_cast<uInt>(step);
      fed += step;
    }
    // One byte past what is allowed tells that the range is too large.
    const std::uint64_t left = allowed - produced;
    const std::size_t step = left >= kInflateOutputStep ? kInflateOutputStep : static_cast<std::size_t>(left) + 1;
    image.reserve_more(step);
    stream.next_out = image.tail();
    stream.avail_out = static_cast<uInt>(step);
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t got = step - stream.avail_out;
    produced += got;
    if (produced > allowed) return patch_failure(K::LimitExceeded, "inflated range exceeds the work cap");
    image.commit(got);
    if (status == Z_STREAM_END) return {};
    if (status == Z_BUF_ERROR) {
      if (stream.avail_in == 0 && fed == compressed.size()) {
        return patch_failure(K::Malformed, "deflate decode failed: incomplete deflate stream");
      }
      continue;
    }
    if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR) {
      return patch_failure(K::Malformed, "deflate decode failed: corrupt deflate stream");
    }
    if (status != Z_OK) {
      return patch_failure(K::Malformed, "deflate decode failed: {}", internal::zlib_text(stream, status));
    }
  }
}

}  // namespace

PatchResult<ByteBuffer> patch_uncompress_ranges(std::string_view base, std::span<const UncompressionRange> ranges,
                                                std::uint64_t work_cap) {
  ByteBuffer image;
  // The image is at least about the base's size, and the base is already
  // held, so this reservation is not one the blob can steer.
  image.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(base.size(), work_cap)) + 1);
  internal::Inflater inflater(-MAX_WBITS);
  std::uint64_t cursor = 0;
  for (const UncompressionRange& range : ranges) {
    if (range.offset > base.size() || range.length > base.size() - range.offset) {
      return patch_failure(K::Malformed, "uncompression range outside the base");
    }
    if (range.offset < cursor) return patch_failure(K::Malformed, "uncompression ranges out of order or overlapping");
    if (auto copied = append_capped(image, base.substr(cursor, range.offset - cursor), work_cap); !copied) {
      return std::unexpected(copied.error());
    }
    const std::uint64_t allowed = work_cap - std::min<std::uint64_t>(work_cap, image.size());
    if (auto inflated = inflate_range(inflater, base.substr(range.offset, range.length), allowed, image); !inflated) {
      return std::unexpected(inflated.error());
    }
    cursor = range.offset + range.length;
  }
  if (auto rest = append_capped(image, base.substr(cursor), work_cap); !rest) return std::unexpected(rest.error());
  return image;
}

}  // namespace launcher_core::patch

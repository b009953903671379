#pragma once
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "patch/byte_buffer.hpp"
#include "patch/patch_error.hpp"
#include "patch/patch_header.hpp"

namespace launcher_core::patch {

// Builds the output: `image` with every range replaced by its deflate
// compression at the range's level, 15-bit window, memory level 8 and the
// default strategy, zlib-wrapped or raw. The whole range is fed without
// flushing and then finished, so the bytes equal those of any zlib with the
// same settings. The output never grows past `work_cap`. Failures:
//   "recompression range outside the new image"                 Malformed
//   "recompression ranges out of order or overlapping"          Malformed
//   "recompressed output exceeds the {} byte work cap"          LimitExceeded
//   "recompressed range exceeds the work cap"   one range's compressed bytes
//                                               above 2^31      LimitExceeded
//   "deflate failed: {}", "deflate finish failed: {}", "deflate stalled"
//                                               encoder errors  Malformed
// Independent ranges are compressed by up to `threads` threads at once (0:
// one per processor, at most 8), each with encoders of its own, and placed
// in order; the output and the first failure are those of compressing the
// ranges one after another.
[[nodiscard]] PatchResult<ByteBuffer> patch_recompress_ranges(std::string_view image,
                                                              std::span<const RecompressionRange> ranges,
                                                              std::uint64_t work_cap, unsigned threads = 0,
                                                              const std::atomic<bool>* cancel = nullptr);

// The same, with the output written into `spare`'s memory (its bytes are
// dropped): an image that is no longer needed lends its pages, which saves
// the output the cost of fresh ones.
[[nodiscard]] PatchResult<ByteBuffer> patch_recompress_ranges_into(ByteBuffer spare, std::string_view image,
                                                                   std::span<const RecompressionRange> ranges,
                                                                   std::uint64_t work_cap, unsigned threads = 0,
                                                                   const std::atomic<bool>* cancel = nullptr);

}  // namespace launcher_core::patch

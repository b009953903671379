#pragma once
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "patch/byte_buffer.hpp"
#include "patch/patch_error.hpp"
#include "patch/patch_header.hpp"

namespace launcher_core::patch {

// Builds the delta-friendly old image: `base` with every range replaced by
// the inflation of its bytes as a raw deflate stream (15-bit window; bytes
// of a range after its end marker are ignored). The image never grows past
// `work_cap`. Failures:
//   "uncompression range outside the base"                       Malformed
//   "uncompression ranges out of order or overlapping"           Malformed
//   "delta-friendly image exceeds the {} byte work cap"          LimitExceeded
//   "inflated range exceeds the work cap"                        LimitExceeded
//   "deflate decode failed: corrupt deflate stream"              Malformed
//   "deflate decode failed: incomplete deflate stream"           Malformed
//     (the input ran out before the end marker, a zero-length range included)
// Ranges are inflated by up to `threads` threads at once (0: one per
// processor, at most 8), each with a decoder of its own, and placed in
// order; the image and the first failure are those of inflating the ranges
// one after another.
[[nodiscard]] PatchResult<ByteBuffer> patch_uncompress_ranges(std::string_view base,
                                                              std::span<const UncompressionRange> ranges,
                                                              std::uint64_t work_cap, unsigned threads = 0,
                                                              const std::atomic<bool>* cancel = nullptr);

// The same, with the image written into `spare`'s memory (its bytes are
// dropped), for pages made ready while the blob was being decoded.
[[nodiscard]] PatchResult<ByteBuffer> patch_uncompress_ranges_into(ByteBuffer spare, std::string_view base,
                                                                   std::span<const UncompressionRange> ranges,
                                                                   std::uint64_t work_cap, unsigned threads = 0,
                                                                   const std::atomic<bool>* cancel = nullptr);

// The room the image is given up front: about the base's size, which is
// already held, so not a reservation the blob can steer.
[[nodiscard]] std::size_t patch_old_image_reservation(std::string_view base, std::uint64_t work_cap);

}  // namespace launcher_core::patch

#pragma once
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
[[nodiscard]] PatchResult<ByteBuffer> patch_uncompress_ranges(std::string_view base,
                                                              std::span<const UncompressionRange> ranges,
                                                              std::uint64_t work_cap);

}  // namespace launcher_core::patch

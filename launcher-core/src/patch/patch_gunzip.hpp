#pragma once
#include <cstdint>
#include <string_view>

#include "patch/byte_buffer.hpp"
#include "patch/patch_error.hpp"

namespace launcher_core::patch {

// Decodes a patch blob as gzip; several gzip members in a row decode as
// their concatenation. The blob is fed 32 KiB and the output taken 64 KiB
// at a time, so the memory held grows with the output only, never past
// `cap` + 64 KiB. Failures:
//   "gzip decode failed: {}"                          the decoder's text, or
//                                                     "unexpected end of stream" (`Malformed`)
//   "decompressed patch stream exceeds the {} byte cap"   the cap; exactly the cap passes
//                                                     (`LimitExceeded`)
[[nodiscard]] PatchResult<ByteBuffer> patch_stream_gunzip(std::string_view blob, std::uint64_t cap);

// The first bytes of the same stream: decoding stops once at least `want`
// bytes are out (fewer only when the stream is shorter). Its failures are
// those the whole decoding meets within those bytes.
[[nodiscard]] PatchResult<ByteBuffer> patch_stream_gunzip_prefix(std::string_view blob, std::uint64_t cap,
                                                                 std::uint64_t want);

}  // namespace launcher_core::patch

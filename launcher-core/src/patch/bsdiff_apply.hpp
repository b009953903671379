#pragma once
#include <string_view>

#include "patch/byte_buffer.hpp"
#include "patch/patch_error.hpp"

namespace launcher_core::patch {

// Applies a bsdiff delta of the "ENDSLEY/BSDIFF43" variant to `old`: the
// 16-byte signature, the new image's size as a bsdiff integer, then control
// triples (diff length x, extra length y, old seek z), each followed by x
// addend and y literal bytes, until the new image is complete; bytes after
// the last triple are ignored. At most the lesser of the new size and
// 64 MiB is reserved up front; the image grows as the triples fill it.
// Failures, beside the field readers' (fields "bsdiff signature", "bsdiff
// long", "bsdiff addends", "bsdiff literals") and "bsdiff negative zero":
//   "bad bsdiff signature", "negative bsdiff new size"              Malformed
//   "bsdiff new size {} exceeds the work cap"                        LimitExceeded
//   "bsdiff directive count exceeds the cap of {}"                   LimitExceeded
//   "bsdiff directive out of range"       x or y outside 0..2^31-1, z outside i32
//   "bsdiff directive overruns the new image"
//   "bsdiff old offset out of range"      old position + x + z outside the old image
//   "bsdiff diff segment outside the old image"                      (all four Malformed)
//   "bsdiff output exceeds the work cap"                             LimitExceeded
[[nodiscard]] PatchResult<ByteBuffer> bsdiff_apply(std::string_view old, std::string_view delta,
                                                   const PatchLimits& limits);

// The same, with the new image written over `stream`, the buffer that holds
// `delta` (a part of it): each triple's bytes are written at the image's
// length from the buffer's start, always short of the delta's next unread
// byte (the image never outgrows the delta bytes read so far), so no
// further buffer of the image's size is needed. `stream` is the new image
// afterwards, or spoilt on a failure; the failures and their order are
// bsdiff_apply's.
[[nodiscard]] PatchResult<ByteBuffer> bsdiff_apply_over_stream(std::string_view old, ByteBuffer stream,
                                                               std::string_view delta, const PatchLimits& limits);

}  // namespace launcher_core::patch

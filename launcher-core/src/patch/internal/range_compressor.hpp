#pragma once
// Compressing one range of the new image; the recompression of a whole
// image (recompress_ranges.cpp) runs one of these per thread. Only this
// module's files include it.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "patch/byte_buffer.hpp"
#include "patch/internal/zlib_stream.hpp"
#include "patch/patch_error.hpp"
#include "patch/patch_header.hpp"

namespace launcher_core::patch::internal {

// One range's compressed bytes above this: "recompressed range exceeds the
// work cap".
inline constexpr std::uint64_t kMaxCompressedRange = std::uint64_t{1} << 31;

// Compresses ranges onto the end of a buffer, each with the range's level,
// 15-bit window, memory level 8 and the default strategy, zlib-wrapped or
// raw. The whole range is fed without flushing and then finished, so the
// bytes equal those of any zlib with the same settings, however the output
// room is cut. Keeps one encoder per setting, reset for every further range
// (a reset encoder produces what a new one would): a JAR has thousands of
// deflated members, and each encoder has a quarter megabyte of tables. Not
// shared between threads.
class RangeCompressor {
 public:
  // Appends the compression of `range` to `output`, which may not grow past
  // `cap` ("recompressed output exceeds the {} byte work cap"); the range's
  // own compressed bytes may not pass kMaxCompressedRange. Both are checked
  // after every encoder step, the range's bound first, then the encoder's
  // status.
  PatchResult<void> compress(ByteBuffer& output, std::uint64_t cap, std::string_view range, int level,
                             DeflateWrapper wrapper);

 private:
  PatchResult<z_stream*> encoder_for(int level, DeflateWrapper wrapper);

  std::array<std::unique_ptr<Deflater>, 18> encoders_;  // levels 1 to 9, zlib and raw
};

// "recompressed output exceeds the {} byte work cap" (LimitExceeded).
[[nodiscard]] std::unexpected<PatchError> recompressed_over_cap(std::uint64_t cap);

}  // namespace launcher_core::patch::internal

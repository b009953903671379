#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "patch/byte_buffer.hpp"
#include "patch/patch_error.hpp"

namespace launcher_core::patch {

// What a diff entry of a release says about one patched file.
struct PatchExpectation {
  std::string_view blob_sha256;    // of the blob as downloaded (gzip), lowercase hex
  std::string_view base_sha256;    // the diff entry's `from_hash`
  std::uint64_t output_size = 0;   // the artifact's size
  std::string_view output_sha256;  // the artifact's SHA-256
};

// Rebuilds a file from `base` (the installed file) and a file-by-file patch
// blob, all in memory, and accepts the result only when its size and
// SHA-256 are the artifact's. In this order, the first failure winning:
//   1. the blob's SHA-256: "patch blob sha256 mismatch" (PatchDigestMismatch);
//   2. the base's: "base from_hash mismatch" (BaseDigestMismatch);
//   3. "expected output {} exceeds the {} byte work cap" (LimitExceeded);
//   4. gunzip the blob (patch_gunzip.hpp), 5. parse the container
//      (patch_header.hpp), 6. inflate the old ranges (uncompress_ranges.hpp);
//   7. "delta-friendly old image exceeds the i32 bound" (2^31 bytes or more;
//      LimitExceeded);
//   8. apply the delta (bsdiff_apply.hpp), 9. recompress the new ranges
//      (recompress_ranges.hpp);
//  10. "patched output size={}/sha256={} does not match size={}/sha256={}"
//      (OutputMismatch).
// Digests are compared exactly as given (lowercase hexadecimal). Nothing is
// decoded before both digests passed, so a tampered blob or a wrong base
// never reaches a decoder. Each image is given back as soon as the next
// step no longer needs it: the old image is built from the ranges read off
// the stream's first bytes, and the whole stream is decoded only then, so
// that it is never held beside the base and the old image (a failure is
// still the one of the first step above that fails). A set `cancel` stops
// the work between steps and
// between batches of ranges ("patch cancelled", Cancelled); the threads of
// a batch finish it first.
[[nodiscard]] PatchResult<ByteBuffer> patch_apply_file_by_file(std::string_view base, std::string_view blob,
                                                               const PatchExpectation& expected,
                                                               const PatchLimits& limits,
                                                               const std::atomic<bool>* cancel = nullptr);

// The same, taking the base's bytes and giving their memory back as soon
// as the old image is built: the base, the old image and the new image are
// then never held at once. Use it when the base was read only to be
// patched.
[[nodiscard]] PatchResult<ByteBuffer> patch_apply_releasing_base(std::string base, std::string_view blob,
                                                                 const PatchExpectation& expected,
                                                                 const PatchLimits& limits,
                                                                 const std::atomic<bool>* cancel = nullptr);

}  // namespace launcher_core::patch

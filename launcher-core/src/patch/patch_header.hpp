#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "patch/patch_error.hpp"

namespace launcher_core::patch {

// A raw deflate stream inside the old file.
struct UncompressionRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const UncompressionRange&, const UncompressionRange&) = default;
};

// How a recompressed range is framed.
enum class DeflateWrapper : std::uint8_t {
  zlib,  // the zlib header and Adler-32 trailer around the deflate stream
  raw,   // the deflate stream alone
};

// A range of the new delta-friendly image to compress again, and how.
struct RecompressionRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  int level = 6;  // 1 to 9
  DeflateWrapper wrapper = DeflateWrapper::zlib;
  friend bool operator==(const RecompressionRange&, const RecompressionRange&) = default;
};

// A parsed container. Both lists are ascending and non-overlapping
// (adjacent ranges are allowed). `delta` is a view into the stream that
// was parsed and lives as long as that stream does.
struct PatchHeader {
  std::vector<UncompressionRange> uncompression_ranges;
  std::vector<RecompressionRange> recompression_ranges;
  std::string_view delta;
};

// Parses the gunzipped container field by field (integers big-endian):
// identifier "GFbFv1_0", 4 flag bytes and the delta-friendly old size
// (present, not examined), the uncompression ranges, the recompression
// ranges with their deflate settings, exactly one delta record of format 0
// (bsdiff) with its four work-range fields (present, not examined), and
// the delta's bytes; bytes after the delta are ignored. Instruction counts
// above `range_cap` are refused before anything is allocated for them, and
// at most 1,024 entries are reserved before they are read. Refusals, beside
// the field readers' "truncated patch ({field})":
//   "bad patch identifier"                                     Malformed
//   "{uncompression|recompression} range count {} exceeds the cap"   LimitExceeded
//   "{…} range overflow", "{…} ranges out of order or overlapping"    Malformed
//   "compatibility window id {}", "recompression strategy {}"        Unsupported
//   "recompression level {} out of range" (1 to 9),
//   "recompression nowrap {} out of range" (0 or 1)                  Malformed
//   "delta record count {} (v1 carries exactly one)"                 Malformed
//   "delta format {}"                                                Unsupported
//   "delta length overflow", "delta overruns the patch stream"       Malformed
[[nodiscard]] PatchResult<PatchHeader> patch_header_parse(std::string_view stream, std::uint64_t range_cap);

// The same up to the end of the recompression ranges, from the first bytes
// of a stream: `delta` stays empty and nothing after the ranges is read.
// "truncated patch ({field})" says that `stream` ends inside the ranges.
[[nodiscard]] PatchResult<PatchHeader> patch_header_parse_ranges(std::string_view stream, std::uint64_t range_cap);

}  // namespace launcher_core::patch

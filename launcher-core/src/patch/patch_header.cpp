/*
 * Parses the gunzipped patch container with a cursor that moves forward field by field, each step
 * returning the first failure it meets. parse_ranges reads the identifier, flags, old size and
 * both range lists, leaving the cursor after them. patch_header_parse goes on from there to the
 * delta record, while patch_header_parse_ranges stops, so it can run on a prefix of the stream.
 * The delta is kept as a view into the parsed stream.
 */
#include "patch/patch_header.hpp"

#include <algorithm>
#include <limits>

#include "patch/field_readers.hpp"

namespace launcher_core::patch {
namespace {

constexpr std::string_view kPatchIdentifier = "GFbFv1_0";
// Caps what is reserved before entries are read: a count of 100,000 reserves 1,024 slots, and the
// vector grows past that only as entries arrive.
constexpr std::uint64_t kReservedRangesUpFront = 1024;

using K = PatchErrorKind;

// The names one instruction list uses in its fields and messages.
struct RangeFields {
  std::string_view label;  // "uncompression", "recompression"
  // These three are the field names handed to the readers, which show up in their truncation
  // messages.
  std::string_view count;
  std::string_view offset;
  std::string_view length;
};
constexpr RangeFields kUncompression{"uncompression", "uncompression instruction count", "uncompression range offset",
                                     "uncompression range length"};
constexpr RangeFields kRecompression{"recompression", "recompression instruction count", "recompression range offset",
                                     "recompression range length"};

// A range's offset and length, checked for overflow and against the end of
// the range before it.
PatchResult<std::pair<std::uint64_t, std::uint64_t>> read_range(PatchCursor& cursor, const RangeFields& names,
                                                                std::uint64_t previous_end) {
  auto offset = patch_read_u64_be(cursor, names.offset);
  if (!offset) return std::unexpected(offset.error());
  auto length = patch_read_u64_be(cursor, names.length);
  if (!length) return std::unexpected(length.error());
  // Refuses an end past 2^64 - 1 before it is computed: offset 2^64 - 2 with length 3 fails here,
  // so the sums made later from this pair cannot wrap.
  if (*offset > std::numeric_limits<std::uint64_t>::max() - *length) {
    return patch_failure(K::Malformed, "{} range overflow", names.label);
  }
  // The first range is checked against 0, so any offset passes; a range may start exactly where
  // the last one ended, so (0,10) then (10,5) passes while (0,10) then (9,5) fails.
  if (*offset < previous_end) return patch_failure(K::Malformed, "{} ranges out of order or overlapping", names.label);
  return std::pair{*offset, *length};
}

PatchResult<std::uint32_t> read_count(PatchCursor& cursor, const RangeFields& names, std::uint64_t range_cap) {
  auto count = patch_read_u32_be(cursor, names.count);
  if (!count) return count;
  // The count is refused here, before the caller reserves anything for it.
  if (*count > range_cap) {
    return patch_failure(K::LimitExceeded, "{} range count {} exceeds the cap", names.label, *count);
  }
  return count;
}

// The four one-byte deflate settings of a recompression record, each read
// and checked before the next.
PatchResult<void> read_settings(PatchCursor& cursor, RecompressionRange& range) {
  // Each setting is checked as soon as it is read, so a bad window id fails even when the stream
  // ends before the level byte.
  auto window = patch_read_u8(cursor, "compatibility window id");
  if (!window) return std::unexpected(window.error());
  if (*window != 0) return patch_failure(K::Unsupported, "compatibility window id {}", *window);
  auto level = patch_read_u8(cursor, "recompression level");
  if (!level) return std::unexpected(level.error());
  if (*level == 0 || *level > 9) return patch_failure(K::Malformed, "recompression level {} out of range", *level);
  auto strategy = patch_read_u8(cursor, "recompression strategy");
  if (!strategy) return std::unexpected(strategy.error());
  if (*strategy != 0) return patch_failure(K::Unsupported, "recompression strategy {}", *strategy);
  auto nowrap = patch_read_u8(cursor, "recompression nowrap");
  if (!nowrap) return std::unexpected(nowrap.error());
  if (*nowrap > 1) return patch_failure(K::Malformed, "recompression nowrap {} out of range", *nowrap);
  // The record is changed only once all four settings pass; nowrap 1 selects the bare deflate
  // stream, 0 the zlib framing.
  range.level = *level;
  range.wrapper = *nowrap == 1 ? DeflateWrapper::raw : DeflateWrapper::zlib;
  return {};
}

PatchResult<void> read_uncompression_ranges(PatchCursor& cursor, std::uint64_t range_cap, PatchHeader& header) {
  auto count = read_count(cursor, kUncompression, range_cap);
  if (!count) return std::unexpected(count.error());
  header.uncompression_ranges.reserve(std::min<std::uint64_t>(*count, kReservedRangesUpFront));
  std::uint64_t previous_end = 0;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto range = read_range(cursor, kUncompression, previous_end);
    if (!range) return std::unexpected(range.error());
    header.uncompression_ranges.push_back({range->first, range->second});
    // Cannot wrap, since read_range refused any pair whose sum passes 2^64 - 1.
    previous_end = range->first + range->second;
  }
  return {};
}

PatchResult<void> read_recompression_ranges(PatchCursor& cursor, std::uint64_t range_cap, PatchHeader& header) {
  auto count = read_count(cursor, kRecompression, range_cap);
  if (!count) return std::unexpected(count.error());
  header.recompression_ranges.reserve(std::min<std::uint64_t>(*count, kReservedRangesUpFront));
  std::uint64_t previous_end = 0;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto range = read_range(cursor, kRecompression, previous_end);
    if (!range) return std::unexpected(range.error());
    RecompressionRange record{range->first, range->second};
    if (auto settings = read_settings(cursor, record); !settings) return std::unexpected(settings.error());
    header.recompression_ranges.push_back(record);
    previous_end = range->first + range->second;
  }
  return {};
}

PatchResult<void> read_delta(PatchCursor& cursor, PatchHeader& header) {
  auto records = patch_read_u32_be(cursor, "delta record count");
  if (!records) return std::unexpected(records.error());
  // Exactly one record; a count of 0 or 2 is Malformed, not Unsupported.
  if (*records != 1) return patch_failure(K::Malformed, "delta record count {} (v1 carries exactly one)", *records);
  auto format = patch_read_u8(cursor, "delta format");
  if (!format) return std::unexpected(format.error());
  if (*format != 0) return patch_failure(K::Unsupported, "delta format {}", *format);
  // The delta always spans both whole images; these only have to be there.
  for (const std::string_view field : {"old work offset", "old work length", "new work offset", "new work length"}) {
    if (auto value = patch_read_u64_be(cursor, field); !value) return std::unexpected(value.error());
  }
  auto length = patch_read_u64_be(cursor, "delta length");
  if (!length) return std::unexpected(length.error());
  // Checked first so that position plus length cannot wrap in the bound test below.
  if (cursor.position > std::numeric_limits<std::uint64_t>::max() - *length) {
    return patch_failure(K::Malformed, "delta length overflow");
  }
  // A delta ending exactly at the stream's end passes; bytes after it are never read.
  if (cursor.position + *length > cursor.bytes.size())
    return patch_failure(K::Malformed, "delta overruns the patch stream");
  // A view, valid only while the parsed stream's bytes live.
  header.delta = cursor.bytes.substr(cursor.position, *length);
  cursor.position += *length;
  return {};
}

// The fields up to the end of the recompression ranges, the cursor left
// after them.
PatchResult<PatchHeader> parse_ranges(PatchCursor& cursor, std::uint64_t range_cap) {
  auto identifier = patch_read_bytes(cursor, kPatchIdentifier.size(), "identifier");
  if (!identifier) return std::unexpected(identifier.error());
  if (*identifier != kPatchIdentifier) return patch_failure(K::Malformed, "bad patch identifier");
  // The flags and the old size are read for their presence only and then dropped.
  if (auto flags = patch_read_u32_be(cursor, "flags"); !flags) return std::unexpected(flags.error());
  if (auto size = patch_read_u64_be(cursor, "delta-friendly old size"); !size) return std::unexpected(size.error());
  PatchHeader header;
  if (auto read = read_uncompression_ranges(cursor, range_cap, header); !read) return std::unexpected(read.error());
  if (auto read = read_recompression_ranges(cursor, range_cap, header); !read) return std::unexpected(read.error());
  return header;
}

}  // namespace

PatchResult<PatchHeader> patch_header_parse(std::string_view stream, std::uint64_t range_cap) {
  PatchCursor cursor{stream};
  auto header = parse_ranges(cursor, range_cap);
  if (!header) return header;
  if (auto read = read_delta(cursor, *header); !read) return std::unexpected(read.error());
  return header;
}

// A prefix that holds all the ranges parses even when the delta is cut off; one ending inside them
// fails with the readers' truncation error.
PatchResult<PatchHeader> patch_header_parse_ranges(std::string_view stream, std::uint64_t range_cap) {
  PatchCursor cursor{stream};
  return parse_ranges(cursor, range_cap);
}

}  // namespace launcher_core::patch

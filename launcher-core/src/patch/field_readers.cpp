/*
 * Reads patch fields by walking a cursor over bytes it does not own. Every reader goes through
 * `take`, which checks for offset overflow and truncation before it moves the position, so a
 * failed read leaves the position unchanged. Container integers are big-endian; the bsdiff integer
 * is little-endian sign-magnitude.
 */
#include "patch/field_readers.hpp"

#include <limits>

namespace launcher_core::patch {
namespace {

// Where `count` bytes from the position lie, or why they cannot be read.
PatchResult<std::string_view> take(PatchCursor& cursor, std::uint64_t count, std::string_view field) {
  // Checked before adding, because `position + count` could wrap around and then slip past the
  // size check below.
  if (cursor.position > std::numeric_limits<std::uint64_t>::max() - count) {
    return patch_failure(PatchErrorKind::Malformed, "{} offset overflow", field);
  }
  const std::uint64_t end = cursor.position + count;
  if (end > cursor.bytes.size()) return patch_failure(PatchErrorKind::Malformed, "truncated patch ({})", field);
  auto bytes = cursor.bytes.substr(cursor.position, count);
  cursor.position = end;
  return bytes;
}

std::uint64_t big_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  // Each byte shifts the earlier ones up, so the first byte ends up most significant: bytes 01 02
  // give 0x0102.
  for (const char byte : bytes) value = (value << 8) | static_cast<unsigned char>(byte);
  return value;
}

}  // namespace

PatchResult<std::uint8_t> patch_read_u8(PatchCursor& cursor, std::string_view field) {
  auto bytes = take(cursor, 1, field);
  if (!bytes) return std::unexpected(bytes.error());
  return static_cast<std::uint8_t>((*bytes)[0]);
}

PatchResult<std::uint32_t> patch_read_u32_be(PatchCursor& cursor, std::string_view field) {
  auto bytes = take(cursor, 4, field);
  if (!bytes) return std::unexpected(bytes.error());
  return static_cast<std::uint32_t>(big_endian(*bytes));
}

PatchResult<std::uint64_t> patch_read_u64_be(PatchCursor& cursor, std::string_view field) {
  auto bytes = take(cursor, 8, field);
  if (!bytes) return std::unexpected(bytes.error());
  return big_endian(*bytes);
}

PatchResult<std::string_view> patch_read_bytes(PatchCursor& cursor, std::uint64_t count, std::string_view field) {
  return take(cursor, count, field);
}

PatchResult<std::int64_t> bsdiff_read_long(PatchCursor& cursor) {
  auto bytes = take(cursor, 8, "bsdiff long");
  if (!bytes) return std::unexpected(bytes.error());
  std::uint64_t raw = 0;
  // Walks from byte 7 down, so byte 0 ends up lowest: bytes 05 00 … 00 give 5.
  for (int i = 7; i >= 0; --i) raw = (raw << 8) | static_cast<unsigned char>((*bytes)[static_cast<std::size_t>(i)]);
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  const std::uint64_t magnitude = raw & ~kSign;
  if ((raw & kSign) == 0) return static_cast<std::int64_t>(magnitude);
  if (magnitude == 0) return patch_failure(PatchErrorKind::Malformed, "bsdiff negative zero");
  // The magnitude is at most 2^63-1, so negating it cannot overflow.
  return -static_cast<std::int64_t>(magnitude);
}

}  // namespace launcher_core::patch

#pragma once
#include <cstdint>
#include <string_view>

#include "patch/patch_error.hpp"

// Reading the fields of a patch container and of its bsdiff delta. Every
// reader takes the field's name for its errors; both are `Malformed`:
//   "{} offset overflow"       the read would move the position past the
//                              largest representable offset
//   "truncated patch ({})"     the read would pass the end of the data
// A read past the end leaves the position where it was.
namespace launcher_core::patch {

// A position in bytes that a reader walks through. The bytes are not owned.
struct PatchCursor {
  std::string_view bytes;
  std::uint64_t position = 0;
};

[[nodiscard]] PatchResult<std::uint8_t> patch_read_u8(PatchCursor& cursor, std::string_view field);
// Big-endian, unsigned.
[[nodiscard]] PatchResult<std::uint32_t> patch_read_u32_be(PatchCursor& cursor, std::string_view field);
[[nodiscard]] PatchResult<std::uint64_t> patch_read_u64_be(PatchCursor& cursor, std::string_view field);
// `count` bytes as they stand, without copying them.
[[nodiscard]] PatchResult<std::string_view> patch_read_bytes(PatchCursor& cursor, std::uint64_t count,
                                                             std::string_view field);

// A bsdiff integer (field "bsdiff long"): 8 bytes little-endian, bit 63
// the sign and bits 0 to 62 the magnitude. The negative zero (only bit 63
// set) is refused: "bsdiff negative zero" (`Malformed`).
[[nodiscard]] PatchResult<std::int64_t> bsdiff_read_long(PatchCursor& cursor);

}  // namespace launcher_core::patch

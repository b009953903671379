#pragma once
// Building patch blobs byte by byte for the tests: container fields, bsdiff
// integers and deltas, raw and wrapped deflate, gzip; and one text for what
// a patch step gave.
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "patch/patch_error.hpp"

namespace patch_test {

namespace lp = launcher_core::patch;

inline std::string be32(std::uint32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
  return s;
}

inline std::string be64(std::uint64_t v) {
  std::string s;
  for (int shift = 56; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
  return s;
}

inline std::string u8(unsigned v) { return std::string(1, static_cast<char>(v)); }

// A bsdiff integer: little-endian sign and magnitude.
inline std::string bl(std::int64_t v) {
  std::uint64_t raw =
      v < 0 ? (static_cast<std::uint64_t>(-(v + 1)) + 1) | (std::uint64_t{1} << 63) : static_cast<std::uint64_t>(v);
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((raw >> (8 * i)) & 0xFF));
  return s;
}

inline const std::string kNegativeZero = std::string(7, '\0') + '\x80';

inline std::string triple(std::int64_t x, std::int64_t y, std::int64_t z) { return bl(x) + bl(y) + bl(z); }

// "ENDSLEY/BSDIFF43", the new size and what follows.
inline std::string delta(std::int64_t new_size, const std::string& rest) {
  return "ENDSLEY/BSDIFF43" + bl(new_size) + rest;
}

// A delta that copies an old image of `size` bytes unchanged.
inline std::string identity_delta(std::size_t size) {
  return delta(static_cast<std::int64_t>(size),
               triple(static_cast<std::int64_t>(size), 0, 0) + std::string(size, '\0'));
}

struct RawRecompression {
  std::uint64_t offset = 0, length = 0;
  unsigned window = 0, level = 6, strategy = 0, nowrap = 1;
};

inline std::string uncompression(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
  std::string s = be32(static_cast<std::uint32_t>(ranges.size()));
  for (auto [offset, length] : ranges) s += be64(offset) + be64(length);
  return s;
}

inline std::string recompression(const std::vector<RawRecompression>& ranges) {
  std::string s = be32(static_cast<std::uint32_t>(ranges.size()));
  for (const auto& r : ranges)
    s += be64(r.offset) + be64(r.length) + u8(r.window) + u8(r.level) + u8(r.strategy) + u8(r.nowrap);
  return s;
}

inline const std::string kHead = "GFbFv1_0" + be32(0) + be64(0);

// The delta record: one record, format 0, four work fields, the length.
inline std::string delta_record(const std::string& d) {
  return be32(1) + u8(0) + be64(0) + be64(0) + be64(0) + be64(0) + be64(d.size()) + d;
}

inline std::string container(const std::string& uncompression_part, const std::string& recompression_part,
                             const std::string& d) {
  return kHead + uncompression_part + recompression_part + delta_record(d);
}

// Deflate with zlib at `level`: raw (window -15) or wrapped (15).
inline std::string deflated(std::string_view plain, int level, int window_bits) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&s, plain.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  s.avail_in = static_cast<uInt>(plain.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&s, Z_FINISH);
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

inline std::string gz(std::string_view plain) { return deflated(plain, 6, 16 + 15); }

// "ok <bytes>" or "<kind>: <message>".
template <class Buffer>
std::string shown(const lp::PatchResult<Buffer>& result) {
  if (result) return "ok " + std::string(result->view());
  return std::string(lp::patch_error_kind_name(result.error().kind)) + ": " + result.error().message;
}

}  // namespace patch_test

#pragma once
// Bytes compressed by zlib, for targets that feed a decoder what the
// fuzzer wrote in the clear. `window_bits` as deflateInit2 takes them: 15
// for a zlib stream, -15 for raw deflate, 16 + 15 for one gzip member.
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz_deflate {

inline std::string deflated(std::string_view plain, int window_bits, int level = 6) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&s, plain.size()) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  s.avail_in = static_cast<uInt>(plain.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  return out;
}

// One gzip member, compressed fast: the decoder's work is the point.
inline std::string gzipped(std::string_view plain) { return deflated(plain, 16 + 15, 1); }

}  // namespace fuzz_deflate

#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Finding where a JSON string stops being plain bytes, several bytes at a
// time. The reader and the writer both copy or pass over such runs whole
// and look only at the byte that ends them.
namespace launcher_core::json::detail {

inline bool ends_plain_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

// One byte at a time: the reference, and the tail of the faster forms.
inline std::size_t plain_run_bytes(const char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n && !ends_plain_run(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The high bit of each byte of `w` that ends a run. Each test sets the high
// bit of a byte that ends the run. A borrow may also mark bytes above the
// first such byte, never below it (only an ending byte borrows), so the
// lowest marked byte is the end.
template <class Word>
inline Word run_stops(Word w) {
  constexpr Word kOnes = static_cast<Word>(0x0101010101010101ull);
  constexpr Word kHigh = static_cast<Word>(0x8080808080808080ull);
  const Word q = w ^ (kOnes * '"');
  const Word b = w ^ (kOnes * '\\');
  return (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w) | w) & kHigh;
}

// The first end in the word of `p` at `at`, or `n` when there is none: the
// word may overlap bytes before `at` already found plain, which mark nothing.
template <class Word>
inline std::size_t first_stop_in_word(const char* p, std::size_t at, std::size_t n) {
  Word w;
  std::memcpy(&w, p + at, sizeof w);
  const Word stop = run_stops(w);
  return stop != 0 ? at + static_cast<std::size_t>(__builtin_ctzll(stop)) / 8 : n;
}
#endif

// Eight bytes at a time in a machine word (little-endian machines). The
// bytes after the last whole word are checked as a word ending at `n`.
inline std::size_t plain_run_words(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t stop = run_stops(w);
    if (stop != 0) return i + static_cast<std::size_t>(__builtin_ctzll(stop)) / 8;
  }
  if (i == n) return n;
  if (n >= 8) return first_stop_in_word<std::uint64_t>(p, n - 8, n);
  if (n >= 4) {
    const std::size_t head = first_stop_in_word<std::uint32_t>(p, 0, n);
    return head != n ? head : first_stop_in_word<std::uint32_t>(p, n - 4, n);
  }
#endif
  return i + plain_run_bytes(p + i, n - i);
}

#if defined(__SSE2__)
// The bytes of `v` that end a run, one bit each. As signed bytes, the
// control bytes and the bytes from 0x80 up are all less than 0x20: one
// comparison finds both.
inline unsigned run_stops_sse2(__m128i v) {
  const __m128i stop =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                   _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
}

// A string shorter than a block, 4 bytes or longer: its first and last
// pieces (which may overlap) are loaded into one register, so no byte past
// `p + n` is read and a single comparison covers them all.
inline std::size_t plain_run_short(const char* p, std::size_t n) {
  unsigned head, tail;
  std::size_t piece;
  if (n >= 8) {
    std::uint64_t lo, hi;
    std::memcpy(&lo, p, 8);
    std::memcpy(&hi, p + n - 8, 8);
    const unsigned mask = run_stops_sse2(_mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)));
    head = mask & 0xff;
    tail = mask >> 8;
    piece = 8;
  } else {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    const unsigned mask = run_stops_sse2(_mm_cvtsi64_si128(static_cast<long long>(lo | std::uint64_t{hi} << 32)));
    head = mask & 0xf;
    tail = (mask >> 4) & 0xf;
    piece = 4;
  }
  if (head != 0) return static_cast<std::size_t>(__builtin_ctz(head));
  return tail != 0 ? n - piece + static_cast<std::size_t>(__builtin_ctz(tail)) : n;
}

// Sixteen bytes at a time (every x86-64 has SSE2).
inline std::size_t plain_run_sse2(const char* p, std::size_t n) {
  if (n < 16) return n >= 4 ? plain_run_short(p, n) : plain_run_bytes(p, n);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const unsigned mask = run_stops_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  if (i == n) return n;
  // The rest as the block ending at `n`: the bytes it shares with the
  // blocks before are plain and mark nothing.
  const unsigned mask = run_stops_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
  return mask != 0 ? n - 16 + static_cast<std::size_t>(__builtin_ctz(mask)) : n;
}
#endif

// The length of the run at the start of `p[0, n)` that a JSON string holds
// exactly as written: it ends at the first quote, backslash, control byte
// (below 0x20) or byte of a multi-byte sequence (0x80 and up). Nothing is
// read past `p + n`.
inline std::size_t plain_run(const char* p, std::size_t n) {
#if defined(__SSE2__)
  return plain_run_sse2(p, n);
#else
  return plain_run_words(p, n);
#endif
}

}  // namespace launcher_core::json::detail

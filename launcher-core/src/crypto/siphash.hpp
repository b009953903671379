#pragma once
#include <cstdint>
#include <string_view>

// SipHash (Aumasson and Bernstein) with a 128-bit key given as two 64-bit
// halves, read little-endian as the reference code reads its key bytes.
// The rounds are parameters: SipHash-1-3 (one compression round, three
// finalisation rounds) keys the request fingerprint; SipHash-2-4 is the
// reference form its test vectors are published for.
namespace launcher_core::crypto {

template <int CompressionRounds, int FinalRounds>
[[nodiscard]] std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

[[nodiscard]] inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  return siphash<1, 3>(k0, k1, bytes);
}

}  // namespace launcher_core::crypto

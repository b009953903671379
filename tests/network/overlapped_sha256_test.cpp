#include "network/overlapped_sha256.hpp"

#include <gtest/gtest.h>

#include <string>

#include "crypto/sha256.hpp"
#include "text/lower_hex.hpp"

namespace launcher_core::network {
namespace {

TEST(OverlappedSha256Test, GivesTheDigestOfEverythingGivenWhateverTheChunking) {
  std::string bytes(20 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  const std::size_t chunkings[] = {1, 4096, 1 << 20, 9 << 20, 20 << 20};  // 9 MiB is beyond the queue's bound
  // Overlapped on a thread of its own, and on the caller's thread alone.
  for (const bool overlap : {true, false}) {
    for (std::size_t chunk : chunkings) {
      OverlappedSha256 hash(overlap);
      const std::size_t length = chunk == 1 ? 100'000 : bytes.size();  // byte by byte only on a prefix
      for (std::size_t at = 0; at < length; at += chunk) hash.update(std::string_view(bytes).substr(at, chunk));
      EXPECT_EQ(text::lower_hex(hash.finish()), crypto::sha256_hex(std::string_view(bytes).substr(0, length)))
          << chunk << (overlap ? " overlapped" : " inline");
    }
  }
  OverlappedSha256 empty;
  EXPECT_EQ(text::lower_hex(empty.finish()), crypto::sha256_hex(""));
}

TEST(OverlappedSha256Test, AHashDroppedMidStreamStopsItsThread) {
  const std::string block(1 << 20, 'x');
  for (int round = 0; round < 20; ++round) {
    OverlappedSha256 hash;
    for (int i = 0; i < 12; ++i) hash.update(block);
  }
}

}  // namespace
}  // namespace launcher_core::network

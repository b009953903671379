// SipHash against its published vectors and an independent implementation.
#include "crypto/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "support/openssl_siphash.hpp"

namespace {

namespace crypto = launcher_core::crypto;
using tamctl_test::openssl_siphash;

TEST(SipHash, MatchesThePublishedVectorOfTheReferenceForm) {
  // The paper's appendix: key 00..0f, message 00..0e.
  std::string message;
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments. Key bytes 00..0f packed little-endian give the two words shown, and the 15-byte
  // message is one full word plus a 7-byte tail.
  EXPECT_EQ((crypto::siphash<2, 4>(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, message)), 0xa129ca6149be45e5ull);
}

TEST(SipHash, OneThreeMatchesOpenSslAtEveryLengthAroundTheWordEdges) {
  // The fixed seed keeps the inputs repeatable. Lengths 0 to 69 reach every tail length from 0 to
  // 7 across zero to eight full words, each with the zero key and with random keys, and `<<
  // length` names the size that fails.
  std::mt19937_64 random(7);
  for (std::size_t length = 0; length < 70; ++length) {
    std::string data(length, '\0');
    for (auto& ch : data) ch = static_cast<char>(random());
    EXPECT_EQ(crypto::siphash13(0, 0, data), openssl_siphash(1, 3, 0, 0, data)) << length;
    const std::uint64_t k0 = random(), k1 = random();
    EXPECT_EQ(crypto::siphash13(k0, k1, data), openssl_siphash(1, 3, k0, k1, data)) << length;
    EXPECT_EQ((crypto::siphash<2, 4>(k0, k1, data)), openssl_siphash(2, 4, k0, k1, data)) << length;
  }
}

}  // namespace

// SipHash against its published vectors and an independent implementation,
// and what the request fingerprint does and does not tell apart.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "json/json.hpp"
#include "owner_server/request_fingerprint.hpp"
#include "owner_server/siphash.hpp"

namespace {

namespace server = launcher_core::owner::server;

// OpenSSL's SipHash, with its rounds and output size set as the
// fingerprint uses them: an oracle written by someone else.
std::uint64_t openssl_siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  std::array<unsigned char, 16> key{};
  for (int i = 0; i < 8; ++i) {
    key[i] = static_cast<unsigned char>(k0 >> (8 * i));
    key[8 + i] = static_cast<unsigned char>(k1 >> (8 * i));
  }
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  unsigned int size = 8, c = static_cast<unsigned int>(c_rounds), d = static_cast<unsigned int>(d_rounds);
  OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d), OSSL_PARAM_construct_end()};
  EXPECT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), params), 1);
  EXPECT_EQ(EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()), 1);
  std::array<unsigned char, 8> out{};
  std::size_t written = 0;
  EXPECT_EQ(EVP_MAC_final(ctx, out.data(), &written, out.size()), 1);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= std::uint64_t{out[i]} << (8 * i);
  return value;
}

TEST(SipHash, MatchesThePublishedVectorOfTheReferenceForm) {
  // The paper's appendix: key 00..0f, message 00..0e.
  std::string message;
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  EXPECT_EQ((server::siphash<2, 4>(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, message)), 0xa129ca6149be45e5ull);
}

TEST(SipHash, OneThreeMatchesOpenSslAtEveryLengthAroundTheWordEdges) {
  std::mt19937_64 random(7);
  for (std::size_t length = 0; length < 70; ++length) {
    std::string data(length, '\0');
    for (auto& ch : data) ch = static_cast<char>(random());
    EXPECT_EQ(server::siphash13(0, 0, data), openssl_siphash(1, 3, 0, 0, data)) << length;
    const std::uint64_t k0 = random(), k1 = random();
    EXPECT_EQ(server::siphash13(k0, k1, data), openssl_siphash(1, 3, k0, k1, data)) << length;
    EXPECT_EQ((server::siphash<2, 4>(k0, k1, data)), openssl_siphash(2, 4, k0, k1, data)) << length;
  }
}

server::Fingerprint fingerprint_of(std::string_view params) {
  auto value = launcher_core::json::from_text<launcher_core::json::Value>(params);
  EXPECT_TRUE(value) << params;
  return server::request_fingerprint(*value);
}

TEST(RequestFingerprint, IsSipHash13OfTheCompactTextAndAClosingByte) {
  const struct {
    std::string params;
    std::string hashed;  // the text the fingerprint is taken over, before the 0xFF
  } cases[] = {
      {"null", "null"},
      {R"({ "b" : 1 , "a" : [ 1, 2 ] })", R"({"b":1,"a":[1,2]})"},
      {R"({"operation_id":"x","a":1,"b":2,"c":3})", R"({"c":3,"a":1,"b":2})"},
      {R"({"a":1,"operation_id":"x","b":2})", R"({"a":1,"b":2})"},
      {R"({"a":1,"b":2,"operation_id":"x"})", R"({"a":1,"b":2})"},
      {R"({"operation_id":7})", R"({})"},
      {R"({"inner":{"operation_id":"x"}})", R"({"inner":{"operation_id":"x"}})"},
      {R"([{"operation_id":"x"}])", R"([{"operation_id":"x"}])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fingerprint_of(c.params), openssl_siphash(1, 3, 0, 0, c.hashed + "\xff")) << c.params;
  }
}

TEST(RequestFingerprint, IgnoresTheOperationIdButNotTheOrderOfMembers) {
  EXPECT_EQ(fingerprint_of(R"({"game":"g","operation_id":"a"})"), fingerprint_of(R"({"game":"g","operation_id":"b"})"));
  EXPECT_EQ(fingerprint_of(R"({"game":"g","operation_id":"a"})"), fingerprint_of(R"({"game":"g"})"));
  EXPECT_NE(fingerprint_of(R"({"game":"g","channel":"c"})"), fingerprint_of(R"({"channel":"c","game":"g"})"));
  EXPECT_NE(fingerprint_of(R"({"game":"g"})"), fingerprint_of(R"({"game":"h"})"));
  EXPECT_NE(fingerprint_of("null"), fingerprint_of("{}"));
}

}  // namespace

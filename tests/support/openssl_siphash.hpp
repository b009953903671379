#pragma once
// SipHash as OpenSSL computes it, the oracle of the tests of our own SipHash
// and of the request fingerprint built on it.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace tamctl_test {

// OpenSSL's SipHash, with its rounds and output size set as the
// fingerprint uses them: an oracle written by someone else.
inline std::uint64_t openssl_siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                                     std::string_view data) {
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

}  // namespace tamctl_test

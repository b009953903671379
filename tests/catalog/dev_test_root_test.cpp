// The development test root's public key against the seed kept in test data.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "catalog/deployment.hpp"
#include "crypto/ed25519.hpp"
#include "support/temp_dir.hpp"
#include "text/lower_hex.hpp"

namespace {

namespace crypto = launcher_core::crypto;
namespace d = launcher_core::catalog::deployment;

// The seed stays outside the program; the public key compiled in must be
// the one it derives.
TEST(DevTestRoot, PublicKeyIsDerivedFromTheSeedKeptInTestData) {
  const std::string seed_file = tamctl_test::read_text(std::string(TAMCTL_TEST_DATA) + "/dev-keys/" +
                                                       std::string(d::kDevTestRootKeyId) + ".seed");
  ASSERT_EQ(seed_file.size(), 65u);
  const auto seed = launcher_core::text::decode_lower_hex(seed_file.substr(0, 64), 32);
  ASSERT_TRUE(seed);
  auto public_key = crypto::ed25519_public_key_from_seed(std::span<const std::uint8_t, 32>(seed->data(), 32));
  ASSERT_TRUE(public_key);
  EXPECT_EQ(launcher_core::text::lower_hex(*public_key), d::kDevTestRootPublicKeyHex);
  EXPECT_TRUE(crypto::decode_ed25519_public_key(*public_key));
}

}  // namespace

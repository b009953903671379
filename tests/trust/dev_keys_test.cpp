/*
 * Tests the development-key helpers: the compiled development root anchor, deriving key material
 * from a hex seed, making random seeds, and the order in which bad input is refused. dev_root_seed
 * reads the fixture seed from the directory named by TAMCTL_TEST_DATA. The first test checks that
 * this seed derives the anchor's compiled public key. Random material is derived again from its
 * own seed to show that the random path is seed derivation on a random seed.
 */
#include "trust/dev_keys.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/random_source.hpp"
#include "text/lower_hex.hpp"

namespace lt = launcher_core::trust;

namespace {

// Reads the first whitespace-delimited token; an unreadable file leaves the seed empty.
std::string dev_root_seed() {
  std::ifstream in(std::string(TAMCTL_TEST_DATA) + "/dev-keys/tamsel-dev-test-root-01.seed");
  std::string seed;
  in >> seed;
  return seed;
}

TEST(DevKeys, TheDevelopmentRootIsFixedAndItsSeedStaysTestData) {
  const auto anchor = lt::dev_test_root_anchor();
  // Calling twice and comparing checks that the anchor is the same value on every call.
  EXPECT_EQ(anchor, lt::dev_test_root_anchor());
  EXPECT_EQ(anchor.version, 1u);
  EXPECT_EQ(anchor.key_id, "tamsel-dev-test-root-01");
  // The anchor's compiled key text must decode as a public key.
  EXPECT_TRUE(lt::decode_public_key_hex(anchor.public_key_hex));
  // The fixture seed derives the compiled public key, so documents signed
  // with it verify against the anchor.
  const auto from_fixture = lt::dev_keygen_from_seed(anchor.key_id, dev_root_seed());
  ASSERT_TRUE(from_fixture);
  EXPECT_EQ(from_fixture->public_key_hex, anchor.public_key_hex);
}

TEST(DevKeys, TheFirstRfc8032VectorGivesItsPublicKey) {
  const std::string seed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  const auto material = lt::dev_keygen_from_seed("rfc-8032.test-1", seed);
  ASSERT_TRUE(material);
  EXPECT_EQ(material->key_id, "rfc-8032.test-1");
  EXPECT_EQ(material->public_key_hex, "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(material->seed_hex, seed);
  // A second route from the same seed: the decoded pair's public key, in lowercase hex, must equal
  // what keygen reported.
  const auto pair = lt::decode_secret_seed_hex(seed);
  ASSERT_TRUE(pair);
  EXPECT_EQ(launcher_core::text::lower_hex(pair->public_key()), material->public_key_hex);
}

// Each seed is two 32-digit halves. Position 12 of each half (12 and 44 overall) holds the version
// digit 4, and position 16 (16 and 48) holds a variant digit from 8, 9, a or b.
TEST(DevKeys, RandomSeedsAreTwoVersionFourUuids) {
  for (int round = 0; round < 16; ++round) {
    const auto material = lt::dev_keygen_random(platform::system_random(), "fixture-key");
    ASSERT_TRUE(material);
    const std::string& seed = material->seed_hex;
    ASSERT_EQ(seed.size(), 64u);
    EXPECT_EQ(seed[12], '4');
    EXPECT_EQ(seed[44], '4');
    EXPECT_NE(std::string("89ab").find(seed[16]), std::string::npos) << seed;
    EXPECT_NE(std::string("89ab").find(seed[48]), std::string::npos) << seed;
    // Deriving again from the random seed must give the same key and echo the same seed.
    const auto again = lt::dev_keygen_from_seed("fixture-key", seed);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->public_key_hex, material->public_key_hex);
    EXPECT_EQ(again->seed_hex, seed);
  }
}

// A 129-character key id paired with an uppercase seed is refused as malformed, not bad-sidecar,
// so the key id is checked first. The seed must be exactly 64 lowercase hex characters.
TEST(DevKeys, TheKeyIdIsRefusedBeforeTheSeed) {
  // A well-formed seed, so the key-id cases can fail only on the key id.
  const std::string good_seed(64, '1');
  const std::string seed_refusal = "bad sidecar: trust material 'secret seed' is not 64 lowercase hex characters";
  const std::string length_refusal = "malformed document: key_id must be 1..128 characters";
  const struct {
    std::string key_id;
    std::string seed;
    const char* reason;
    std::string display;
  } cases[] = {
      {"k", std::string(64, 'A'), "bad-sidecar", seed_refusal},
      {"k", std::string(63, '1'), "bad-sidecar", seed_refusal},
      {"k", std::string(65, '1'), "bad-sidecar", seed_refusal},
      {std::string(129, 'k'), std::string(64, 'A'), "malformed", length_refusal},
      {"", good_seed, "malformed", length_refusal},
      {"a key", good_seed, "malformed", "malformed document: key_id uses characters outside [A-Za-z0-9._+-]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key_id + " / " + c.seed);
    const auto got = lt::dev_keygen_from_seed(c.key_id, c.seed);
    ASSERT_FALSE(got);
    EXPECT_EQ(lt::trust_error_reason_code(got.error()), c.reason);
    EXPECT_EQ(lt::trust_error_display(got.error()), c.display);
  }
  // The random path applies the same key-id length rule.
  const auto random = lt::dev_keygen_random(platform::system_random(), std::string(129, 'k'));
  ASSERT_FALSE(random);
  EXPECT_EQ(lt::trust_error_display(random.error()), length_refusal);
}

}  // namespace

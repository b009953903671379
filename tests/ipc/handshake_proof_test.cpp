/*
 * Checks the keyed hash and the handshake proof built on it: HMAC-SHA256 against fixed vectors,
 * the byte layout of the proof message, agreement with the openssl command, exact verification of
 * a received proof, the owner's error texts and the shape of fresh nonces. The proof is the
 * lowercase hex of the MAC over the framed message, keyed with the token text, so each layer is
 * pinned before the next is tested.
 */
#include "ipc/handshake_proof.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace launcher_core::ipc;

// Lowercase hex, high nibble first: a byte 0xb0 becomes "b0", so 32 bytes give the 64 characters
// the expected MACs are written in.
std::string hex(const std::array<std::uint8_t, 32>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Same encoding over any bytes, so embedded NULs and the raw version bytes of a framed message can
// be compared as text.
std::string hex_of(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Bytes 1 to n in order, e.g. n = 3 gives 0x01 0x02 0x03; case 4 uses n = 25.
std::string counting_key(std::size_t n) {
  std::string key;
  for (std::size_t i = 1; i <= n; ++i) key.push_back(static_cast<char>(i));
  return key;
}

TEST(HmacSha256, Rfc4231TestVectors) {
  const struct {
    const char* label;
    std::string key;
    std::string data;
    const char* mac;
  } cases[] = {
      {"case 1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case 2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case 3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"case 4", counting_key(25), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"case 6", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"case 7", std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
       "be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      // In order after the keyed cases: an empty key is a key of its own,
      // never the one used last.
      {"empty key", std::string(), "Hi There", "e48411262715c8370cd5e7bf8e82bef53bd53712d007f3429351843b77c7bb9b"},
      {"empty key and data", std::string(), std::string(),
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {"case 1 again", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
  };
  // Cases run in array order on purpose, so a key left over from the case before would show up as
  // a wrong MAC on the empty-key cases.
  for (const auto& c : cases) EXPECT_EQ(hex(hmac_sha256(c.key, c.data)), c.mac) << c.label;
  // A view with no bytes at all behind it, after a keyed MAC.
  EXPECT_EQ(hex(hmac_sha256(std::string_view(), "Hi There")),
            "e48411262715c8370cd5e7bf8e82bef53bd53712d007f3429351843b77c7bb9b");
}

// Fixed inputs, so the same proof can be recomputed by openssl and changed one field at a time.
const std::string kToken = "4f1c9a7e2b3d5f608192a3b4c5d6e7f80a1b2c3d4e5f60718293a4b5c6d7e8f9";
const std::string kNonce = "00112233445566778899aabbccddeeff";
const std::string kEpoch = "0f8e2a3c-1b4d-4e5f-8a6b-7c8d9e0f1a2b";

TEST(HandshakeProof, MessageIsTheFramedFields) {
  // The prefix is 14 characters, each field ends in a NUL, and the version follows as four bytes,
  // low byte first: 14+1+1+1+1+1+6+1+4 = 30. The length-taking constructor keeps the embedded
  // NULs.
  EXPECT_EQ(handshake_proof_message("n", "e", "public", 1),
            std::string("tamctl-hs1-own\0n\0e\0public\0\x01\x00\x00\x00", 14 + 1 + 1 + 1 + 1 + 1 + 6 + 1 + 4));
  // Empty fields leave the 14-byte prefix and four NULs, 18 bytes, so the version starts at hex
  // offset 36; 0x01020304 shows up as "04030201".
  EXPECT_EQ(hex_of(handshake_proof_message("", "", "", 0x01020304)).substr(2 * 18), "04030201");
}

// An independent computation: the openssl command over the same bytes,
// keyed with the token's text.
TEST(HandshakeProof, MatchesTheOpensslCommand) {
  tamctl_test::TempDir tmp;
  const struct {
    std::string nonce;
    std::string flavor;
    std::uint32_t version;
  } cases[] = {{kNonce, "public", 1}, {"x", "staff", 2}, {std::string(256, 'n'), "public", 0xfffffffe}};
  for (const auto& c : cases) {
    const std::string path = tmp / "message";
    std::ofstream(path, std::ios::binary) << handshake_proof_message(c.nonce, kEpoch, c.flavor, c.version);
    // With -r, openssl prints the digest first, so its first 64 characters are the hex MAC.
    const std::string out = tamctl_test::run_for_output(
        {"openssl", "dgst", "-sha256", "-mac", "HMAC", "-macopt", "key:" + kToken, "-r", path});
    EXPECT_EQ(out.substr(0, 64), handshake_proof(kToken, c.nonce, kEpoch, c.flavor, c.version)) << c.flavor;
  }
}

TEST(HandshakeProof, VerificationIsExact) {
  const std::string proof = handshake_proof(kToken, kNonce, kEpoch, "public", 1);
  ASSERT_EQ(proof.size(), 64u);
  EXPECT_TRUE(verify_handshake_proof(kToken, kNonce, kEpoch, "public", 1, proof));

  std::string upper = proof;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Upper-casing only changes the proof if it has a digit a to f; without one that case would test
  // nothing.
  ASSERT_NE(upper, proof) << "the proof should contain a letter";
  std::string flipped = proof;
  // Always a different digit, so the proof differs only in its last character.
  flipped[63] = flipped[63] == '0' ? '1' : '0';

  const struct {
    const char* label;
    std::string token, nonce, epoch, flavor;
    std::uint32_t version;
    std::string received;
  } refused[] = {
      {"63 characters", kToken, kNonce, kEpoch, "public", 1, proof.substr(0, 63)},
      {"65 characters", kToken, kNonce, kEpoch, "public", 1, proof + "0"},
      {"upper case", kToken, kNonce, kEpoch, "public", 1, upper},
      {"last digit changed", kToken, kNonce, kEpoch, "public", 1, flipped},
      {"empty", kToken, kNonce, kEpoch, "public", 1, ""},
      {"another token", std::string(64, 'b'), kNonce, kEpoch, "public", 1, proof},
      {"another nonce", kToken, "00112233445566778899aabbccddeefe", kEpoch, "public", 1, proof},
      {"another epoch", kToken, kNonce, "0f8e2a3c-1b4d-4e5f-8a6b-7c8d9e0f1a2c", "public", 1, proof},
      {"another flavor", kToken, kNonce, kEpoch, "staff", 1, proof},
      {"another version", kToken, kNonce, kEpoch, "public", 2, proof},
  };
  // Each case changes exactly one input or the received text, so every refusal traces to a single
  // field.
  for (const auto& c : refused) {
    EXPECT_FALSE(verify_handshake_proof(c.token, c.nonce, c.epoch, c.flavor, c.version, c.received)) << c.label;
  }
}

TEST(HandshakeProof, OwnerFailureTexts) {
  EXPECT_EQ(hello_parse_error("missing field `nonce` at line 1 column 20"),
            "malformed handshake hello: missing field `nonce` at line 1 column 20");
  EXPECT_EQ(proof_encode_error("x"), "proof encodes: x");
}

TEST(HandshakeProof, NoncesAre32FreshLowercaseHexDigits) {
  std::set<std::string> seen;
  // 32 nonces that all land in the set, size 32, are pairwise distinct.
  for (int i = 0; i < 32; ++i) {
    const std::string nonce = new_handshake_nonce();
    ASSERT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), 32u);
}

}  // namespace

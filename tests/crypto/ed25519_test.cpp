// Ed25519 against the test vectors of RFC 8032 (section 7.1), the point
// decoding of RFC 8032 (section 5.1.3) and the canonical-S rule.
#include "crypto/ed25519.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/lower_hex.hpp"

namespace {

namespace c = launcher_core::crypto;
using Bytes = std::vector<std::uint8_t>;

// Decodes lower-case hex into exactly half as many bytes; a failure is recorded on the test and
// yields an empty vector.
Bytes unhex(std::string_view text) {
  auto bytes = launcher_core::text::decode_lower_hex(text, text.size() / 2);
  EXPECT_TRUE(bytes) << text;
  return bytes.value_or(Bytes{});
}

// Views the first 32 bytes as a fixed-extent span; the vector must hold at least 32 bytes.
std::span<const std::uint8_t, 32> key_span(const Bytes& b) { return std::span<const std::uint8_t, 32>(b.data(), 32); }
// Likewise for the 64 bytes of a signature.
std::span<const std::uint8_t, 64> signature_span(const Bytes& b) {
  return std::span<const std::uint8_t, 64>(b.data(), 64);
}
// The signing and verifying calls take the message as text, so the bytes are carried over one to
// one as chars.
std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The message of TEST 1024 in lower hex, returned as one text for the vector table.
std::string rfc_test_1024_message() {
  return "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1"
         "e355f6c50544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d"
         "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd177e93a"
         "7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
         "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbefefd75499da96bd68a8a97b928a8bbc10"
         "3b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1"
         "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb39d"
         "502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
         "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d9089b"
         "eccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba"
         "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2b1ae0784504df543af8969b"
         "e3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
         "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847dd988d"
         "cda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
         "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a65040cf9bfd4aca7"
         "984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
         "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac09"
         "43bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f"
         "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b50d334ba77c225bc307ba537152f3f161"
         "0e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
         "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8ca"
         "c60c905c15fc910840b94c00a0b9d0";
}

// Each hex field is decoded where it is used: seed and public key to 32 bytes, the signature to
// 64, and the message to any length, including none.
struct RfcVector {
  const char* name;
  const char* seed;
  const char* public_key;
  std::string message_hex;
  const char* signature;
};

// Signature literals are split across adjacent literals, which the compiler joins into one text;
// TEST 1 has an empty message.
std::vector<RfcVector> rfc8032_vectors() {
  return {
      {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
       "4"
       "655141438e7a100b"},
      {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302ae"
       "e"
       "b00d291612bb0c00"},
      {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28"
       "d"
       "c027beceea1ec40a"},
      {"TEST 1024", "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
       "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e", rfc_test_1024_message(),
       "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436d94b5e8fcd4f681e30a"
       "6"
       "ac00a9704a188a03"},
      {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80"
       "e2a"
       "9ac94fa54ca49f",
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17"
       "a"
       "d9bef1177331a704"},
  };
}

// Each vector checks derivation from the seed, deterministic signing to the exact expected bytes,
// and verification, which must reject a longer message and every single flipped bit tried.
TEST(Ed25519, DerivesSignsAndVerifiesTheRfc8032Vectors) {
  for (const auto& v : rfc8032_vectors()) {
    SCOPED_TRACE(v.name);
    const Bytes seed = unhex(v.seed);
    const std::string message = as_text(unhex(v.message_hex));
    auto public_key = c::ed25519_public_key_from_seed(key_span(seed));
    ASSERT_TRUE(public_key);
    // The derived public key is compared as lower-case hex against the published value.
    EXPECT_EQ(launcher_core::text::lower_hex(*public_key), v.public_key);
    // Signing takes the seed itself and must reproduce the expected signature byte for byte.
    auto signature = c::ed25519_sign(key_span(seed), message);
    ASSERT_TRUE(signature);
    EXPECT_EQ(launcher_core::text::lower_hex(*signature), v.signature);

    // The key is decoded from the expected hex rather than the derived one, so verification is
    // tested apart from derivation.
    auto key = c::decode_ed25519_public_key(key_span(unhex(v.public_key)));
    ASSERT_TRUE(key) << key.error().description;
    const Bytes good = unhex(v.signature);
    EXPECT_TRUE(c::ed25519_verify(*key, message, signature_span(good)));
    // Appending one byte to the message must break verification.
    EXPECT_FALSE(c::ed25519_verify(*key, message + "x", signature_span(good)));
    // Bytes 0 and 31 are the ends of R, 32 and 63 the ends of S; flipping the lowest bit of each
    // must be caught.
    for (std::size_t byte : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{63}}) {
      Bytes flipped = good;
      flipped[byte] ^= 0x01;
      EXPECT_FALSE(c::ed25519_verify(*key, message, signature_span(flipped))) << "byte " << byte;
    }
  }
}

// S + L satisfies the verification equation exactly as S does, since L is
// the order of the base point; only the rule "S below L" refuses it.
TEST(Ed25519, RefusesAnSThatIsNotBelowTheGroupOrder) {
  // The second vector, whose message is a single byte.
  const auto vectors = rfc8032_vectors();
  const RfcVector& v = vectors[1];
  auto key = c::decode_ed25519_public_key(key_span(unhex(v.public_key)));
  ASSERT_TRUE(key);
  const Bytes order = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");  // L, little-endian
  Bytes signature = unhex(v.signature);
  // S occupies bytes 32 to 63 in little-endian order, so the addition runs from the low byte
  // upward, carrying into the next.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // Each sum is at most 255 + 255 + 1 = 511, so the carry is 0 or 1 and the low 8 bits stay in
    // the byte.
    const unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // No carry out of the top byte means S + L still fits in 32 bytes, so only the range rule can
  // refuse it.
  ASSERT_EQ(carry, 0u);
  // The message is the one signed, so only the altered S can cause the rejection.
  EXPECT_FALSE(c::ed25519_verify(*key, as_text(unhex(v.message_hex)), signature_span(signature)));
}

// Three refusals are tested: y must lie below the field prime, y must have an x on the curve, and
// a zero x may not carry a set sign bit; small-order points are accepted.
TEST(Ed25519, DecodesOnlyCanonicalCurvePoints) {
  const struct {
    const char* what;
    const char* key;
    const char* refusal;  // nullptr: a point
  } cases[] = {
      {"an RFC 8032 key", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", nullptr},
      {"the base point", "5866666666666666666666666666666666666666666666666666666666666666", nullptr},
      {"the identity, small order and still a key", "0100000000000000000000000000000000000000000000000000000000000000",
       nullptr},
      {"a point of order 8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", nullptr},
      {"y = 0, x a square root of -1", "0000000000000000000000000000000000000000000000000000000000000000", nullptr},
      {"y = 2 has no x", "0200000000000000000000000000000000000000000000000000000000000000",
       "the y coordinate has no x on the curve"},
      {"y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "the y coordinate is not below the field prime"},
      {"y = p + 1, the identity written long", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "the y coordinate is not below the field prime"},
      {"y = 2^255 - 1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "the y coordinate is not below the field prime"},
      {"the identity with x's sign bit set", "0100000000000000000000000000000000000000000000000000000000000080",
       "x is zero but its sign bit is set"},
  };
  for (const auto& k : cases) {
    auto key = c::decode_ed25519_public_key(key_span(unhex(k.key)));
    // A null refusal marks a point that must decode and re-encode to its input bytes.
    if (k.refusal == nullptr) {
      EXPECT_TRUE(key) << k.what << ": " << key.error().description;
      if (key) {
        EXPECT_EQ(launcher_core::text::lower_hex(key->encoded()), k.key);
      }
    } else {
      // ASSERT_FALSE ends the test when a key is wrongly accepted, so key.error() is never read
      // from a success.
      ASSERT_FALSE(key) << k.what;
      EXPECT_EQ(key.error().description, k.refusal) << k.what;
    }
  }
}

// The cofactorless equation [S]B = R + [k]A, with nothing refused for being
// of small order: under the identity as key, R = identity and S = 0 hold
// for every message. R is compared as bytes, so the identity written with
// a non-canonical y (p + 1) does not.
TEST(Ed25519, KeepsSmallOrderPointsAndComparesRAsBytes) {
  // The identity as key, which decoding accepts although it has small order.
  const Bytes identity = unhex("0100000000000000000000000000000000000000000000000000000000000000");
  auto key = c::decode_ed25519_public_key(key_span(identity));
  ASSERT_TRUE(key);
  // The first 32 bytes are the identity's canonical encoding as R, the last 32 a zero S.
  const Bytes canonical = unhex(
      "0100000000000000000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000000000000000000000000000000000");
  // The same identity point as R, written with y = p + 1; the decoder refuses that form as a key,
  // and here only the byte comparison of R can refuse it.
  const Bytes long_r = unhex(
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"
      "0000000000000000000000000000000000000000000000000000000000000000");
  // Three messages, including the empty one, show the outcome does not depend on the message.
  for (std::string_view message : {"", "any message", "tamsel-manifest-v1"}) {
    EXPECT_TRUE(c::ed25519_verify(*key, message, signature_span(canonical))) << message;
    EXPECT_FALSE(c::ed25519_verify(*key, message, signature_span(long_r))) << message;
  }
}

}  // namespace

// Detached signature sidecars: every refusal of reading one, in the order
// it is met, then every refusal of verifying one, in order.
#include "catalog/detached_signature.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "catalog/deployment.hpp"
#include "catalog/staff_material.hpp"
#include "catalog_outcome.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/sha256.hpp"
#include "text/lower_hex.hpp"

namespace {

namespace c = launcher_core::catalog;

namespace crypto = launcher_core::crypto;
using c::CatalogError;
using c::DetachedSignature;
using E = CatalogError;

// RFC 8032's first test key, as a signer that tests may know.
constexpr std::string_view kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public key paired with kSeedHex: the "verified" case below checks a signature made from that
// seed against it.
constexpr std::string_view kPublicKeyHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// The key identity every good sidecar names and every verification below expects.
constexpr std::string_view kKeyId = "tamsel-release-2024";
// The exact bytes that are signed. Changing one byte or adding a trailing space makes verification
// fail.
const std::string kDocument = R"({"schema":1,"game":"tamsel","channel":"live"})";

// Signs the way the verifier expects. The seed is decoded as exactly 32 bytes, the message is the
// context followed by the document's raw SHA-256, and the 64-byte ed25519 signature comes back as
// 128 lowercase hex characters. EXPECT rather than ASSERT because gtest's fatal assertions need a
// void function.
std::string sign_hex(std::string_view context, std::string_view document) {
  const auto seed = launcher_core::text::decode_lower_hex(kSeedHex, 32).value();
  auto signature =
      crypto::ed25519_sign(std::span<const std::uint8_t, 32>(seed.data(), 32), c::signed_message(context, document));
  EXPECT_TRUE(signature);
  return launcher_core::text::lower_hex(*signature);
}

// A sidecar that passes every verification step for the manifest role, kKeyId and kDocument. Its
// members are algorithm, key_id, context and signature, in that order.
DetachedSignature good_sidecar() {
  const std::string_view context = c::signing_context(c::SigningRole::manifest);
  return {"ed25519-sha256", std::string(kKeyId), std::string(context), sign_hex(context, kDocument)};
}

// A sidecar text of exactly `size` bytes: a good sidecar with spaces after it.
std::string sidecar_text_of_size(std::size_t size) {
  // The written text is far shorter than the sizes the tests ask for, so resize only appends
  // spaces. A size below the text's length would cut it instead.
  std::string text = c::write_detached_signature(good_sidecar());
  text.resize(size, ' ');
  return text;
}

// Manifest and launcher tags are both 18 bytes long, so only the last check shows that two roles
// of equal length still differ. The manifest tag is 'tamsel-manifest-v1', as the verify errors
// below report.
TEST(SigningContexts, AreDistinctAsciiTagsOfTheirRolesLengths) {
  EXPECT_EQ(c::signing_context(c::SigningRole::catalog).size(), 17u);
  EXPECT_EQ(c::signing_context(c::SigningRole::manifest).size(), 18u);
  EXPECT_EQ(c::signing_context(c::SigningRole::news).size(), 14u);
  EXPECT_EQ(c::signing_context(c::SigningRole::launcher).size(), 18u);
  EXPECT_NE(c::signing_context(c::SigningRole::manifest), c::signing_context(c::SigningRole::launcher));
}

// The digest is appended as its 32 raw bytes, not as hex, so "ctx" and "abc" give 3 + 32 = 35
// bytes.
TEST(SignedMessage, IsTheContextThenTheRawDigestOfTheDocument) {
  const std::string message = c::signed_message("ctx", "abc");
  const auto digest = crypto::sha256("abc");
  EXPECT_EQ(message.size(), 3u + 32u);
  EXPECT_EQ(message.substr(0, 3), "ctx");
  EXPECT_EQ(message.substr(3), std::string(reinterpret_cast<const char*>(digest.data()), 32));
}

TEST(ParseDetachedSignature, RefusesAtTheFirstFailingStepInOrder) {
  const std::string canary(c::staff_canary());
  const struct {
    const char* what;
    std::string bytes;
    std::optional<CatalogError> error;
    const char* message;
  } cases[] = {
      {"1. the bound, before any parsing", sidecar_text_of_size(4'097) + canary + "{",
       E::OversizePayload{"sidecar", 4'097 + canary.size() + 1, 4'096}, nullptr},
      {"the bound exactly", sidecar_text_of_size(4'097), E::OversizePayload{"sidecar", 4'097, 4'096},
       "sidecar of 4097 bytes exceeds the 4096 byte limit"},
      {"2. the raw canary before the parse", "{\"algorithm\":\"" + canary + "\"", E::StaffMaterialForbidden{},
       "staff material is forbidden in the public graph"},
      {"3. the parse before the member names", R"({"algorithm":"ed25519-sha256","extra":1)",
       E::BadSidecar{"sidecar is not valid JSON (truncated at line 1 column 39)"},
       "bad sidecar: sidecar is not valid JSON (truncated at line 1 column 39)"},
      {"a syntax fault", R"({"algorithm" "x"})",
       E::BadSidecar{"sidecar is not valid JSON (syntax at line 1 column 14)"}, nullptr},
      {"4. the member names before the staff scan",
       R"({"algorithm":"staff-0123abcd","key_id":"k","context":"c","signature":"s","":""})",
       E::BadSidecar{"document contains a field outside its schema"},
       "bad sidecar: document contains a field outside its schema"},
      {"5. the staff scan before the shape", R"({"algorithm":"staff-0123abcd"})",
       E::BadSidecar{"sidecar carries staff material"}, "bad sidecar: sidecar carries staff material"},
      {"6. a member missing", R"({"algorithm":"a","key_id":"k","context":"c"})",
       E::BadSidecar{"sidecar shape invalid (type at line 0 column 0)"},
       "bad sidecar: sidecar shape invalid (type at line 0 column 0)"},
      {"a member not a string", R"({"algorithm":"a","key_id":7,"context":"c","signature":"s"})",
       E::BadSidecar{"sidecar shape invalid (type at line 0 column 0)"}, nullptr},
      {"an array too short", R"(["a","k","c"])", E::BadSidecar{"sidecar shape invalid (type at line 0 column 0)"},
       nullptr},
      {"an array too long", R"(["a","k","c","s","x"])",
       E::BadSidecar{"sidecar shape invalid (type at line 0 column 0)"}, nullptr},
      {"not a record at all", R"("ed25519-sha256")", E::BadSidecar{"sidecar shape invalid (type at line 0 column 0)"},
       nullptr},
      {"7. read: values are not judged here", R"({"signature":"S","context":"C","key_id":"K","algorithm":"A"})",
       std::nullopt, nullptr},
      {"the positional form", R"(["A","K","C","S"])", std::nullopt, nullptr},
      {"exactly 4096 bytes", sidecar_text_of_size(4'096), std::nullopt, nullptr},
  };
  for (const auto& k : cases) {
    auto sidecar = c::parse_detached_signature(k.bytes);
    // A nullopt error means the text must be read; shown prints the error if it is not.
    if (!k.error) {
      EXPECT_TRUE(sidecar) << k.what << ": " << catalog_test::shown(sidecar);
      continue;
    }
    // ASSERT stops the test before error() is called on a value.
    ASSERT_FALSE(sidecar) << k.what;
    EXPECT_EQ(sidecar.error(), *k.error) << k.what;
    // Cases without message text check only the error's equality.
    if (k.message != nullptr) {
      EXPECT_EQ(sidecar.error().message(), k.message) << k.what;
    }
  }
  // The positional form maps to algorithm, key_id, context and signature, in that order.
  EXPECT_EQ(c::parse_detached_signature(R"(["A","K","C","S"])").value(), (DetachedSignature{"A", "K", "C", "S"}));
  // The spaces that pad the text to the 4096-byte bound are ignored: it reads back equal to
  // good_sidecar.
  EXPECT_EQ(c::parse_detached_signature(sidecar_text_of_size(4'096)).value(), good_sidecar());
}

// Each case breaks one step and every later one, so it shows that step's
// refusal and that the later ones did not run first.
TEST(VerifyDetachedSignature, RefusesAtTheFirstFailingStepInOrder) {
  // The verify steps, in order: the exact algorithm spelling, the expected role's context, the
  // expected key id, the public key as 64 lowercase hex, that key as a curve point, the signature
  // as 128 lowercase hex, then the signature itself. The first case breaks every step it can and
  // is still refused only for its algorithm.
  const std::string_view manifest = c::signing_context(c::SigningRole::manifest);
  const DetachedSignature good = good_sidecar();
  // Copies the good sidecar and applies one change, so each case differs from it only where
  // stated.
  auto with = [&](auto change) {
    DetachedSignature s = good;
    change(s);
    return s;
  };
  // kPublicKeyHex with its letters in capitals: the same key, refused at the hex step for its
  // spelling alone.
  const std::string upper_key = "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A";
  const std::string off_curve_key = "0200000000000000000000000000000000000000000000000000000000000000";
  // The first two digits become "AB". The signature keeps 128 characters but has uppercase digits,
  // so it is refused at the syntax step, not at verification.
  std::string upper_signature = good.signature;
  upper_signature.replace(0, 2, "AB");
  // In the last refused case, the signature was made over the news context while the sidecar names
  // the manifest one. Steps 2 and 3 pass, and verification fails because the context is part of
  // the signed message.
  const struct {
    const char* what;
    std::string public_key;
    DetachedSignature sidecar;
    std::string document;
    const char* outcome;
  } cases[] = {
      {"1. the algorithm, in any other spelling", upper_key, with([](auto& s) {
         s.algorithm = "Ed25519-SHA256";
         s.context = "tamsel-news-v1";
         s.key_id = "other";
         s.signature = "00";
       }),
       kDocument, "CatalogError[bad-sidecar]: bad sidecar: sidecar algorithm is not the frozen 'ed25519-sha256'"},
      {"2. the context of another role", upper_key, with([](auto& s) {
         s.context = "tamsel-news-v1";
         s.key_id = "other";
       }),
       kDocument,
       "CatalogError[bad-sidecar]: bad sidecar: sidecar context does not match the expected role 'tamsel-manifest-v1'"},
      {"3. another key", upper_key, with([](auto& s) { s.key_id = "tamsel-release-2023"; }), kDocument,
       "CatalogError[bad-sidecar]: bad sidecar: sidecar key identity does not match the expected key"},
      {"4. the public key's hex", upper_key, with([](auto& s) { s.signature = "00"; }), kDocument,
       "CatalogError[bad-sidecar]: bad sidecar: sidecar field 'public key' is not 64 lowercase hex characters"},
      {"4. the public key's length", std::string(kPublicKeyHex) + "00", good, kDocument,
       "CatalogError[bad-sidecar]: bad sidecar: sidecar field 'public key' is not 64 lowercase hex characters"},
      {"5. the public key's point", off_curve_key, with([](auto& s) { s.signature = "00"; }), kDocument,
       "CatalogError[bad-sidecar]: bad sidecar: public key is not a valid ed25519 point: the y coordinate has no x on "
       "the curve"},
      {"6. uppercase signature digits", std::string(kPublicKeyHex),
       with([&](auto& s) { s.signature = upper_signature; }), kDocument,
       "CatalogError[bad-sidecar]: bad sidecar: sidecar field 'signature' is not 128 lowercase hex characters"},
      {"6. 126 signature characters", std::string(kPublicKeyHex), with([](auto& s) { s.signature.resize(126); }),
       kDocument,
       "CatalogError[bad-sidecar]: bad sidecar: sidecar field 'signature' is not 128 lowercase hex characters"},
      {"6. 130 signature characters", std::string(kPublicKeyHex), with([](auto& s) { s.signature += "00"; }), kDocument,
       "CatalogError[bad-sidecar]: bad sidecar: sidecar field 'signature' is not 128 lowercase hex characters"},
      {"7. one byte of the document changed", std::string(kPublicKeyHex), good,
       R"({"schema":1,"game":"tamsel","channel":"beta"})",
       "CatalogError[bad-signature]: signature verification failed"},
      {"7. one byte added to the document", std::string(kPublicKeyHex), good, kDocument + " ",
       "CatalogError[bad-signature]: signature verification failed"},
      {"7. another key's signature", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", good,
       kDocument, "CatalogError[bad-signature]: signature verification failed"},
      {"7. signed for another role under this role's context", std::string(kPublicKeyHex),
       with([](auto& s) { s.signature = sign_hex("tamsel-news-v1", kDocument); }), kDocument,
       "CatalogError[bad-signature]: signature verification failed"},
      {"verified", std::string(kPublicKeyHex), good, kDocument, "ok"},
  };
  // Comparing the shown() strings checks code and message together, with "ok" for a pass.
  for (const auto& k : cases) {
    EXPECT_EQ(catalog_test::shown(c::verify_detached_signature(k.public_key, manifest, kKeyId, k.document, k.sidecar)),
              k.outcome)
        << k.what;
  }
}

// A document that is not even JSON is refused for its signature: the
// signature is checked on the bytes before anything parses them.
TEST(VerifyDetachedSignature, JudgesTheBytesNotTheirMeaning) {
  // A truncated JSON text. The good sidecar fails on it only because its bytes differ from
  // kDocument, and a signature made over these same bytes verifies.
  const std::string_view manifest = c::signing_context(c::SigningRole::manifest);
  const std::string not_json = "{\"schema\":";
  DetachedSignature sidecar = good_sidecar();
  EXPECT_EQ(c::verify_detached_signature(kPublicKeyHex, manifest, kKeyId, not_json, sidecar).error(),
            CatalogError(E::BadSignature{}));
  sidecar.signature = sign_hex(manifest, not_json);
  EXPECT_TRUE(c::verify_detached_signature(kPublicKeyHex, manifest, kKeyId, not_json, sidecar));
}

// The written form has no whitespace and lists the members as declared.
TEST(DetachedSignature, IsWrittenWithItsMembersInDeclarationOrder) {
  EXPECT_EQ(c::write_detached_signature({"ed25519-sha256", "k", "c", "ab"}),
            R"({"algorithm":"ed25519-sha256","key_id":"k","context":"c","signature":"ab"})");
}

}  // namespace

/*
 * Tests building a trust anchor from a key id, public key text and version, the anchor's JSON
 * form, and the reason codes and display texts of trust errors. Those errors include catalog
 * errors converted into trust errors. outcome flattens a result into a reason code and display
 * text, so a table checks both at once. The key id is checked before the key text, and the key
 * text before the curve point, so a case that fails several checks reports only the first.
 */
#include "trust/trust_anchor.hpp"

#include <gtest/gtest.h>

#include <string>

#include "catalog/deployment.hpp"
#include "trust/trust_error.hpp"

namespace lt = launcher_core::trust;
namespace lc = launcher_core::catalog;

namespace {

// The development root's public key from the catalog deployment, used as the one known-good key.
const std::string kGoodKey(lc::deployment::kDevTestRootPublicKeyHex);

struct Outcome {
  std::string reason;
  std::string display;
};

// Success becomes "ok" with an empty display, so both kinds of result fit one table.
Outcome outcome(const lt::TrustResult<lt::TrustAnchor>& r) {
  if (r) return {"ok", ""};
  return {std::string(lt::trust_error_reason_code(r.error())), lt::trust_error_display(r.error())};
}

// The key id may be 1 to 128 characters: 128 is accepted and 129 is refused. "root/01" with the
// key "zz" reports the key id, which shows that order. Key text must be exactly 64 lowercase hex
// characters: uppercase, 63 and 65 are all bad-sidecar. Well-formed text that is not a point on
// the curve is untrusted-key.
TEST(TrustAnchorNew, KeyIdFirstThenTheKeyText) {
  const std::string hex_refusal = "bad sidecar: trust material 'public key' is not 64 lowercase hex characters";
  // toupper is called on unsigned char because a negative char argument would be undefined
  // behaviour.
  std::string upper = kGoodKey;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string key_id;
    std::string key;
    Outcome expected;
  } cases[] = {
      {"root-01", kGoodKey, {"ok", ""}},
      {std::string(128, 'k'), kGoodKey, {"ok", ""}},
      {std::string(129, 'k'), kGoodKey, {"malformed", "malformed document: key_id must be 1..128 characters"}},
      {"", kGoodKey, {"malformed", "malformed document: key_id must be 1..128 characters"}},
      {"root 01", kGoodKey, {"malformed", "malformed document: key_id uses characters outside [A-Za-z0-9._+-]"}},
      {"root/01", "zz", {"malformed", "malformed document: key_id uses characters outside [A-Za-z0-9._+-]"}},
      {"root-01", upper, {"bad-sidecar", hex_refusal}},
      {"root-01", kGoodKey.substr(1), {"bad-sidecar", hex_refusal}},
      {"root-01", kGoodKey + "0", {"bad-sidecar", hex_refusal}},
      // y = 2: no x on the curve.
      {"root-01", "02" + std::string(62, '0'), {"untrusted-key", "payload is not signed by the current trust anchor"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key_id + " / " + c.key);
    // Every case uses version 7; no case is refused on the version.
    const auto got = outcome(lt::trust_anchor_new(c.key_id, c.key, 7));
    EXPECT_EQ(got.reason, c.expected.reason);
    EXPECT_EQ(got.display, c.expected.display);
  }
  const auto anchor = lt::trust_anchor_new("root-01", kGoodKey, 7);
  ASSERT_TRUE(anchor);
  // On success the anchor keeps the version, key id and key text exactly as given.
  EXPECT_EQ(*anchor, (lt::TrustAnchor{7, "root-01", kGoodKey}));
}

// A small-order key would let forged documents verify under the
// cofactorless equation, and a non-canonical encoding is another spelling
// of a key; neither may become an anchor.
TEST(TrustAnchorNew, RefusesSmallOrderAndNonCanonicalKeys) {
  // Each of these is 64 lowercase hex characters, so each passes the text check and is refused
  // only as a key.
  const char* refused[] = {
      "0100000000000000000000000000000000000000000000000000000000000000",  // identity
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
      "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
      "0000000000000000000000000000000000000000000000000000000000000080",  // order 4
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",  // order 8
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",  // order 8
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p, i.e. 0 spelt long
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 1, i.e. 1 spelt long
      "0100000000000000000000000000000000000000000000000000000000000080",  // x = 0 with the sign bit set
  };
  for (const char* key : refused) {
    SCOPED_TRACE(key);
    const auto anchor = lt::trust_anchor_new("root-01", key, 1);
    ASSERT_FALSE(anchor);
    // Compared by value against the UntrustedKey case, the same error an off-curve point gives.
    EXPECT_EQ(anchor.error(), lt::TrustError(lt::TrustError::UntrustedKey{}));
  }
}

// The writer emits version, key_id and public_key_hex in that order, and a positional array in the
// same order reads back equal. The refused text adds an undeclared field "x".
TEST(TrustAnchorJson, WritesCompactAndRefusesUndeclaredKeys) {
  const lt::TrustAnchor anchor{3, "root-01", kGoodKey};
  const std::string text = lt::serialize_trust_anchor(anchor);
  EXPECT_EQ(text, "{\"version\":3,\"key_id\":\"root-01\",\"public_key_hex\":\"" + kGoodKey + "\"}");
  EXPECT_EQ(lt::deserialize_trust_anchor(text), anchor);
  EXPECT_EQ(lt::deserialize_trust_anchor("[3,\"root-01\",\"" + kGoodKey + "\"]"), anchor);
  EXPECT_FALSE(lt::deserialize_trust_anchor("{\"version\":3,\"key_id\":\"k\",\"public_key_hex\":\"\",\"x\":1}"));
  // A list holding the same anchor twice is read with both entries.
  const auto list = lt::deserialize_trust_anchor_list("[" + text + "," + text + "]");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
}

// Several catalog errors share the wrong-target reason but keep their own display texts.
// StaleSequence{6, 7} displays the found value before the minimum.
TEST(TrustError, DisplaysAndReasonCodes) {
  using E = lt::TrustError;
  const struct {
    lt::TrustError error;
    const char* reason;
    const char* display;
  } cases[] = {
      {E::WrongTarget{}, "wrong-target", "document identity does not match the expected target"},
      {E::UntrustedKey{}, "untrusted-key", "payload is not signed by the current trust anchor"},
      {E::UntrustedTransition{}, "untrusted-transition",
       "root transition is not a valid successor of the current anchor"},
      {E::NoTrustAnchor{}, "no-trust-anchor", "no trust anchor is provisioned; refusing to verify"},
      {E::TrustStoreUnavailable{"disk on fire"}, "trust-store-unavailable", "trust store unavailable: disk on fire"},
      {lc::CatalogError(lc::CatalogError::IdentityMismatch{}), "wrong-target",
       "document identity does not match the expected game and channel"},
      {lc::CatalogError(lc::CatalogError::WrongPurpose{"x", "game-manifest"}), "wrong-target",
       "wrong purpose: expected 'game-manifest'"},
      {lc::CatalogError(lc::CatalogError::NonPublicFlavor{"staff"}), "wrong-target",
       "non-public flavor is never served publicly"},
      {lc::CatalogError(lc::CatalogError::StaleSequence{6, 7}), "stale-sequence", "stale sequence 6 below minimum 7"},
      {lc::CatalogError(lc::CatalogError::BadSignature{}), "bad-signature", "signature verification failed"},
  };
  // Each case checks both the reason code and the display text.
  for (const auto& c : cases) {
    EXPECT_EQ(lt::trust_error_reason_code(c.error), c.reason);
    EXPECT_EQ(lt::trust_error_display(c.error), c.display);
  }
}

}  // namespace

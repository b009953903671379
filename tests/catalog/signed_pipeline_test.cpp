// What every signed document kind does before it reads its own fields:
// the size bound and the staff canary before the sidecar, the sidecar and
// the signature before the JSON, the JSON before the record.
#include <gtest/gtest.h>

#include <functional>

#include "catalog/document_kind.hpp"
#include "catalog/launcher_release.hpp"
#include "catalog/manifest_verify.hpp"
#include "catalog/news_verify.hpp"
#include "catalog/staff_material.hpp"
#include "document_cases.hpp"
#include "openssl_signer.hpp"

namespace catalog_test {
namespace {

namespace c = launcher_core::catalog;

// One signed document kind: its name for traces and messages, the role its sidecar is signed for,
// a fixture that verifies, and a callback that hides the kind's own entry point and fixed
// expectations so every test drives all kinds through the same call.
struct SignedKind {
  const char* kind;
  c::SigningRole role;
  std::string fixture;
  // Verifies the document with the sidecar and the key the caller trusts.
  std::function<Outcome(const std::string& document, const std::string& sidecar, const std::string& key,
                        std::string_view key_id)>
      verify;
};

std::vector<SignedKind> signed_kinds() {
  return {
      {"manifest", c::SigningRole::manifest, manifest_fixture(),
       [](const std::string& d, const std::string& s, const std::string& k, std::string_view id) {
         // Each callback turns its kind's result into an Outcome with outcome_of, so all three
         // compare against the same passed() and fails() values; manifest and news also pass
         // StaffFlag::clear, while the launcher entry point takes no staff flag.
         return outcome_of(c::verify_signed_game_manifest(d, s, k, manifest_expectation(), id, c::StaffFlag::clear));
       }},
      {"news", c::SigningRole::news, news_fixture(),
       [](const std::string& d, const std::string& s, const std::string& k, std::string_view id) {
         return outcome_of(c::verify_signed_news_feed(d, s, k, id, "tamsel", c::StaffFlag::clear));
       }},
      {"launcher", c::SigningRole::launcher, launcher_fixture(),
       [](const std::string& d, const std::string& s, const std::string& k, std::string_view id) {
         return outcome_of(c::verify_signed_launcher_release(d, s, k, launcher_expectation(), id));
       }},
  };
}

// The document grown with trailing spaces to `size` bytes.
std::string padded(std::string document, std::size_t size) {
  // resize fills with spaces, which JSON reads as trailing whitespace; a size below the current
  // length would cut the document instead.
  document.resize(size, ' ');
  return document;
}

TEST(SignedDocuments, TheBoundAndTheCanaryComeBeforeTheSidecar) {
  const OpensslSigner signer;
  for (const SignedKind& kind : signed_kinds()) {
    SCOPED_TRACE(kind.kind);
    const auto verify = [&](const std::string& document, const std::string& sidecar) {
      return kind.verify(document, sidecar, signer.public_key_hex(), kFixtureKeyId);
    };
    // A properly signed document of exactly kDocumentSizeBound bytes passes, so the bound is
    // inclusive.
    const std::string at_bound = padded(kind.fixture, c::kDocumentSizeBound);
    EXPECT_EQ(verify(at_bound, signer.sidecar(kind.role, at_bound)), passed());
    // One byte more is refused as oversize although the sidecar text is not JSON: had the sidecar
    // been read first, this would report bad-sidecar.
    EXPECT_EQ(verify(padded(kind.fixture, c::kDocumentSizeBound + 1), "no sidecar"),
              fails("oversize-payload", "", std::string(kind.kind) + " of 262145 bytes exceeds the 262144 byte limit"));

    std::string canary = kind.fixture;
    // The canary lands just after the first quote, inside the first member name; with an
    // unreadable sidecar the refusal still names staff material, so the canary scan runs before
    // the sidecar is parsed.
    canary.insert(canary.find('"') + 1, c::staff_canary());
    EXPECT_EQ(verify(canary, "no sidecar"),
              fails("staff-material-forbidden", "", "staff material is forbidden in the public graph"));
  }
}

TEST(SignedDocuments, TheSignatureIsCheckedBeforeTheDocumentIsParsed) {
  const OpensslSigner signer;
  for (const SignedKind& kind : signed_kinds()) {
    SCOPED_TRACE(kind.kind);
    const std::string& key = signer.public_key_hex();
    const std::string sidecar = signer.sidecar(kind.role, kind.fixture);
    EXPECT_EQ(kind.verify(kind.fixture, sidecar, key, kFixtureKeyId), passed());

    EXPECT_EQ(kind.verify(kind.fixture, "{", key, kFixtureKeyId),
              fails("bad-sidecar", "", "bad sidecar: sidecar is not valid JSON (truncated at line 1 column 1)"));
    // None of the three kinds is catalog, so here the other role is always catalog; news would be
    // chosen only for a catalog kind.
    const c::SigningRole other = kind.role == c::SigningRole::catalog ? c::SigningRole::news : c::SigningRole::catalog;
    EXPECT_EQ(kind.verify(kind.fixture, signer.sidecar(other, kind.fixture), key, kFixtureKeyId),
              fails("bad-sidecar", "",
                    "bad sidecar: sidecar context does not match the expected role '" +
                        std::string(c::signing_context(kind.role)) + "'"));
    // Same sidecar, different expected key id: the identity in the sidecar must match the caller's
    // before the signature is looked at.
    EXPECT_EQ(kind.verify(kind.fixture, sidecar, key, "fixture-key-02"),
              fails("bad-sidecar", "", "bad sidecar: sidecar key identity does not match the expected key"));
    const OpensslSigner stranger;
    // The stranger's sidecar gets past the role and key id checks, so only the signature check,
    // made with the first signer's key, refuses it.
    EXPECT_EQ(kind.verify(kind.fixture, stranger.sidecar(kind.role, kind.fixture), key, kFixtureKeyId),
              fails("bad-signature", "", "signature verification failed"));

    // Changed after signing, into text that is no JSON: the signature
    // refuses it before any parser sees it; signed as it is, the same text
    // reaches the parser.
    const std::string cut = R"({"schema":1,)";
    EXPECT_EQ(kind.verify(cut, sidecar, key, kFixtureKeyId),
              fails("bad-signature", "", "signature verification failed"));
    // The 12-character cut ends after its comma, so the parser reports truncation at column 12.
    EXPECT_EQ(
        kind.verify(cut, signer.sidecar(kind.role, cut), key, kFixtureKeyId),
        fails("malformed", "",
              "malformed document: " + std::string(kind.kind) + " is not valid JSON (truncated at line 1 column 12)"));
  }
}

}  // namespace
}  // namespace catalog_test

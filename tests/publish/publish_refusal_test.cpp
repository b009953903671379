// Codes and operator texts of every refusal, the document error
// conversion, and the partial-publication report byte for byte.
#include "publish/publish_refusal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "catalog/catalog_error.hpp"

namespace publish_refusal_test {

namespace p = launcher_core::publish;
using p::PublishRefusal;

// Twenty-two spaces, the run that separates the partial-publication report's clauses.
const std::string kIndent(22, ' ');

// Each refusal maps to a fixed kebab-case code and a fixed operator text. UnknownFlavor's text
// does not echo the rejected value "Public", and UplinkFailed appends its detail after "production
// uplink failed: ".
TEST(PublishRefusal, CodesAndTexts) {
  const struct {
    PublishRefusal refusal;
    const char* code;
    std::string text;
  } cases[] = {
      {PublishRefusal::StaffLeakBlocked{}, "staff-leak-blocked", "staff material blocked from the public pipeline"},
      {PublishRefusal::ForbiddenEndpoint{}, "forbidden-endpoint", "destination outside the dry-run endpoint allowlist"},
      {PublishRefusal::UnknownFlavor{"Public"}, "unknown-flavor",
       "unknown publication flavor: expected 'public' or 'staff'"},
      {PublishRefusal::FlavorMismatch{}, "flavor-mismatch",
       "document flavor does not match the publication graph flavor"},
      {PublishRefusal::BadPublisherKey{}, "bad-publisher-key", "publisher test key failed to derive"},
      {p::malformed_refusal("plan object has no bytes"), "malformed",
       "publication graph invalid: plan object has no bytes"},
      {PublishRefusal::UplinkFailed{"boom"}, "uplink-failed", "production uplink failed: boom"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p::publish_refusal_code(c.refusal), c.code);
    EXPECT_EQ(p::publish_refusal_text(c.refusal), c.text);
  }
}

// A catalog error becomes an Other refusal that keeps the error's own code ("bad-signature") and
// message, and its text gains the "publication graph invalid: " prefix.
TEST(PublishRefusal, CatalogErrorKeepsItsCodeAndMessage) {
  const launcher_core::catalog::CatalogError error = launcher_core::catalog::CatalogError::BadSignature{};
  const PublishRefusal refusal = p::refusal_from_catalog_error(error);
  EXPECT_EQ(refusal, p::other_refusal("bad-signature", error.message()));
  EXPECT_EQ(p::publish_refusal_text(refusal), "publication graph invalid: " + error.message());
}

TEST(PublishRefusal, PartialPublicationText) {
  const struct {
    const char* name;
    PublishRefusal refusal;
    std::string text;
  } cases[] = {
      {"two live keys, the first under a staff prefix",
       p::partial_publication({"staff-0123abcd/live/tamsel/1/a.bin", "live/catalog.json"}, "put live/x.json", true,
                              std::nullopt, "aws failed for https://u:p@h.example/staff-0123abcd/x"),
       "partial publication: 2 objects live [staff-<REDACTED>/live/tamsel/1/a.bin,live/catalog.json]; failed at put "
       "live/x.json" +
           kIndent + "(uncertain-outcome=true invalidated=false); aws failed for https://h.example;" + kIndent +
           "re-plan and re-publish to converge (puts overwrite," + kIndent + "invalidation re-runs over pointers)"},
      {"nothing live", p::partial_publication({}, "verify a.bin", false, std::nullopt, "gone"),
       "partial publication: 0 objects live []; failed at verify a.bin" + kIndent +
           "(uncertain-outcome=false invalidated=false); gone;" + kIndent +
           "re-plan and re-publish to converge (puts overwrite," + kIndent + "invalidation re-runs over pointers)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p::publish_refusal_code(c.refusal), "partial-publication") << c.name;
    EXPECT_EQ(p::publish_refusal_text(c.refusal), c.text) << c.name;
  }
}

// When an invalidation id is known, the report adds "invalidation=I123" inside the parenthesis,
// after the invalidated flag and before the detail.
TEST(PublishRefusal, AGivenInvalidationIsShown) {
  PublishRefusal refusal = p::PartialPublication{{}, "create-invalidation", "d", "I123", true, false};
  EXPECT_NE(p::publish_refusal_text(refusal).find("invalidated=false, invalidation=I123); d;"), std::string::npos);
}

}  // namespace publish_refusal_test

// A catalog signed by openssl verifies and passes `parse_and_check_catalog`;
// each mutation of it is refused by the check it breaks, and of two broken
// checks the earlier one decides.
#include "catalog/catalog_document.hpp"

#include <gtest/gtest.h>

#include "case_runner.hpp"
#include "catalog/detached_signature.hpp"
#include "openssl_signer.hpp"

namespace catalog_test {
namespace {

namespace c = launcher_core::catalog;

// Adapter for expect_cases: it reduces the parse result to an Outcome, so a pass and each refusal
// compare the same way.
Outcome check_catalog_text(const std::string& document, const c::VerifyExpectation& expected) {
  return outcome_of(c::parse_and_check_catalog(document, expected));
}

// The signature is checked on the document bytes first, and then the same bytes are parsed.
// games[2] must be quon on live with revision 5 and a digest of 64 lowercase hex characters, built
// below as 32 copies of "7e".
TEST(Catalog, TheFixtureSignedByOpensslVerifiesAndReads) {
  const OpensslSigner signer;
  const std::string document = catalog_fixture();
  auto sidecar = c::parse_detached_signature(signer.sidecar(c::SigningRole::catalog, document));
  ASSERT_TRUE(sidecar.has_value());
  ASSERT_EQ(
      outcome_of(c::verify_detached_signature(signer.public_key_hex(), c::signing_context(c::SigningRole::catalog),
                                              kFixtureKeyId, document, *sidecar)),
      passed());
  auto catalog = c::parse_and_check_catalog(document, catalog_expectation());
  ASSERT_EQ(outcome_of(catalog), passed());
  EXPECT_EQ(catalog->catalog_sequence, 7u);
  ASSERT_EQ(catalog->games.size(), 3u);
  std::string digest;
  for (int i = 0; i < 32; ++i) digest += "7e";
  EXPECT_EQ(catalog->games[2], (c::CatalogTarget{"quon", "live", digest, 5}));
}

TEST(Catalog, EachMutationIsRefusedByTheCheckItBreaks) {
  expect_cases(catalog_fixture(), catalog_cases(), catalog_expectation(), check_catalog_text);
}

// Reuses the single-fault cases in neighbouring pairs. Because catalog_cases follows the order in
// which parse_and_check_catalog meets its checks, each pair must report the earlier of its two
// checks.
TEST(Catalog, OfTwoBrokenChecksTheEarlierDecides) {
  expect_cases(catalog_fixture(), adjacent_pairs(catalog_cases()), catalog_expectation(), check_catalog_text);
}

// kNow is one second before the empty catalog's not_after of 1800000001, so the first case passes,
// and kNow + 1 lands exactly on it and is refused. A sequence equal to the floor passes, a floor
// one higher refuses, and a nullopt floor skips the check. The array form gives the six top-level
// values by position and must have all six. One game on two channels counts as two targets.
TEST(Catalog, FloorExpiryAndTheShapesThatPass) {
  const std::string empty =
      R"({"schema":1,"purpose":"catalog","catalog_sequence":5,"not_after":1800000001,"key_id":"k","games":[]})";
  const struct {
    const char* name;
    std::string document;
    c::VerifyExpectation expected;
    Outcome outcome;
  } cases[] = {
      {"no targets, the sequence at the floor, a second before expiry", empty, {5, "", "", kNow}, passed()},
      {"a sequence one below the floor",
       empty,
       {6, "", "", kNow},
       fails("stale-sequence", "", "stale sequence 5 below minimum 6")},
      {"no floor", empty, {std::nullopt, "", "", kNow}, passed()},
      {"at expiry",
       empty,
       {5, "", "", kNow + 1},
       fails("expired", "", "document expired at 1800000001 (now 1800000001)")},
      {"the array form",
       R"([1,"catalog",7,1800000001,"k",[["tamsel","live",")" + std::string(64, 'a') + R"(",1]]])",
       {5, "", "", kNow},
       passed()},
      {"a catalog array of five values",
       R"([1,"catalog",7,1800000001,"k"])",
       {5, "", "", kNow},
       fails("malformed", "", "malformed document: catalog shape invalid (type at line 0 column 0)")},
      {"one game on two channels",
       document_edit::edited(catalog_fixture(), {{"games[1].channel", R"("beta2")"}}),
       {5, "", "", kNow},
       passed()},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(check_catalog_text(k.document, k.expected), k.outcome);
  }
}

// Of two catalog_sequence members the last is kept: with the floor at 9, the document passes only
// because the 1 was replaced.
TEST(Catalog, ARepeatedKeyIsReadWithItsLastValue) {
  auto catalog = c::parse_and_check_catalog(
      R"({"schema":1,"purpose":"catalog","catalog_sequence":1,"catalog_sequence":9,"not_after":1800000001,)"
      R"("key_id":"k","games":[]})",
      {9, "", "", kNow});
  ASSERT_EQ(outcome_of(catalog), passed());
  EXPECT_EQ(catalog->catalog_sequence, 9u);
}

}  // namespace
}  // namespace catalog_test

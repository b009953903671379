// One case per check of a catalog, in the order `parse_and_check_catalog`
// meets them. The document-wide URL scan has no case: every string a
// catalog may hold is held to a grammar that no URL passes.
#include "case_helpers.hpp"
#include "document_cases.hpp"

namespace catalog_test {

using namespace cases;
namespace c = launcher_core::catalog;

std::string catalog_fixture() { return fixture_text("catalog.json"); }

c::VerifyExpectation catalog_expectation() { return {5, "", "", kNow}; }

std::vector<DocumentCase> catalog_cases() {
  return {
      {"oversize",
       {set_text("key_id", std::string(262'144, 'k'))},
       fails("oversize-payload", "", "catalog of 262668 bytes exceeds the 262144 byte limit")},
      // The token fills a digest's 64 characters, so that the pair of this case
      // with the one before keeps that one's byte count.
      {"a staff token as a digest",
       {set_text("games[2].manifest_digest", "staff-0123abcdef" + std::string(48, 'a'))},
       fails("staff-material-forbidden", "", "staff material is forbidden in the public graph")},
      {"a manifest member in a target",
       {set_text("games[1].flavor", "public")},
       fails("unknown-field", "games[1].flavor", "document contains a field outside its schema")},
      {"a negative revision",
       {set("games[1].manifest_revision", "-1")},
       malformed("catalog shape invalid (type at line 0 column 0)")},
      {"a target member at the top level",
       {set_text("game", "tamsel")},
       malformed("catalog shape invalid (type at line 0 column 0)")},
      {"no games", {removed("games")}, malformed("catalog shape invalid (type at line 0 column 0)")},
      {"schema 2", {set("schema", "2")}, malformed("unsupported schema version 2 (expected 1)")},
      {"purpose in capitals",
       {set_text("purpose", "Catalog")},
       fails("wrong-purpose", "", "wrong purpose: expected 'catalog'")},
      {"a key id with a slash",
       {set_text("key_id", "fixture/key")},
       malformed("key_id uses characters outside [A-Za-z0-9._+-]")},
      {"a sequence below the floor",
       {set("catalog_sequence", "4")},
       fails("stale-sequence", "", "stale sequence 4 below minimum 5")},
      {"expired this very second",
       {set("not_after", "1800000000")},
       fails("expired", "", "document expired at 1800000000 (now 1800000000)")},
      {"a game id with a capital",
       {set_text("games[1].game", "Tamsel")},
       fails("bad-safe-id", "game", "field 'game' violates the safe-ID grammar")},
      {"an empty channel",
       {set_text("games[1].channel", "")},
       fails("bad-safe-id", "channel", "field 'channel' violates the safe-ID grammar")},
      {"a digest of 63 characters",
       {set_text("games[1].manifest_digest", std::string(63, 'a'))},
       fails("bad-digest-syntax", "manifest_digest", "field 'manifest_digest' is not 64 lowercase hex characters")},
      {"a second tamsel/live target",
       {set_text("games[2].game", "tamsel")},
       malformed("duplicate catalog target at index 2")},
  };
}

}  // namespace catalog_test

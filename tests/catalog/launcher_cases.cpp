// One case per check of a signed launcher release, in the order the
// verification meets them. The document-wide URL scan has no case: every
// string a launcher release may hold is held to a grammar or to the URL
// rules before the scan runs.
#include "case_helpers.hpp"
#include "document_cases.hpp"

namespace catalog_test {

using namespace cases;
namespace c = launcher_core::catalog;

// The fixture is documents/launcher.json under the test data directory.
std::string launcher_fixture() { return fixture_text("launcher.json"); }

// Floor 8 and channel "stable" at kNow, so the fixture's sequence 9 passes and 7 is stale.
c::VerifyExpectation launcher_expectation() { return {8, "", "stable", kNow}; }

namespace {

Outcome launcher_shape() { return malformed("launcher shape invalid (type at line 0 column 0)"); }

}  // namespace

// The order runs: staff material, unknown members, shape, sidecar key, schema and rollout,
// purpose, safe id, identity, flavor, version grammar, minimum version, sequence floor, expiry,
// digests, URL, size, duplicate scope and URL host. `adjacent_pairs` depends on this order.
std::vector<DocumentCase> launcher_cases() {
  const std::string p0 = "platforms[0]";
  return {
      {"a staff token in a version",
       {set_text("minimum_version", "staff-0a0a0a0a")},
       fails("staff-material-forbidden", "", "staff material is forbidden in the public graph")},
      {"a member no launcher record declares",
       {set_text(p0 + ".signature", "x")},
       fails("unknown-field", p0 + ".signature", "document contains a field outside its schema")},
      {"a platform member at the top level", {set_text("os", "windows")}, launcher_shape()},
      {"a rollout fraction written as text", {set_text("rollout_fraction", "0.5")}, launcher_shape()},
      {"an unknown operating system", {set_text(p0 + ".os", "Windows")}, launcher_shape()},
      {"platforms null", {set("platforms", "null")}, launcher_shape()},
      {"the payload names another key",
       {set_text("key_id", "fixture-key-02")},
       fails("bad-sidecar", "", "bad sidecar: payload key identity does not match the expected key")},
      {"schema 3", {set("schema", "3")}, malformed("unsupported launcher schema version 3 (expected 1 or 2)")},
      {"schema 1 with a rollout fraction",
       {set("schema", "1")},
       malformed("schema-1 launcher release carries a rollout fraction")},
      {"a rollout fraction above 1",
       {set("rollout_fraction", "1.0000001")},
       malformed("schema-2 launcher release requires a finite 0..=1 rollout fraction")},
      {"purpose of another kind",
       {set_text("purpose", "game-manifest")},
       fails("wrong-purpose", "", "wrong purpose: expected 'launcher-release'")},
      {"a channel id with a capital",
       {set_text("channel", "Stable")},
       fails("bad-safe-id", "channel", "field 'channel' violates the safe-ID grammar")},
      {"another channel",
       {set_text("channel", "beta")},
       fails("identity-mismatch", "", "document identity does not match the expected game and channel")},
      {"the staff flavor",
       {set_text("flavor", "staff")},
       fails("non-public-flavor", "", "non-public flavor is never served publicly")},
      {"an empty version", {set_text("version", "")}, malformed("launcher version must be 1..64 characters")},
      {"a version with a slash",
       {set_text("version", "1.4/2")},
       malformed("launcher version uses characters outside [A-Za-z0-9._+-]")},
      {"a minimum version with a space",
       {set_text("minimum_version", "1.2 0")},
       malformed("launcher version uses characters outside [A-Za-z0-9._+-]")},
      {"schema 1 with a minimum version",
       {set("schema", "1"), removed("rollout_fraction")},
       malformed("schema-1 launcher release carries a minimum version")},
      {"a minimum version that is not numeric",
       {set_text("minimum_version", "v1.2")},
       malformed("launcher minimum_version needs dotted numeric versions")},
      {"a minimum version above the release",
       {set_text("minimum_version", "1.5")},
       malformed("launcher minimum_version is newer than the release itself")},
      {"a sequence below the floor",
       {set("release_sequence", "7")},
       fails("stale-sequence", "", "stale sequence 7 below minimum 8")},
      {"expired this very second",
       {set("not_after", "1800000000")},
       fails("expired", "", "document expired at 1800000000 (now 1800000000)")},
      {"a payload digest in capitals",
       {set_text(p0 + ".sha256", std::string(64, 'A'))},
       fails("bad-digest-syntax", p0 + ".sha256", "field 'platforms[0].sha256' is not 64 lowercase hex characters")},
      {"a short build identity",
       {set_text(p0 + ".build_identity", "a2a2")},
       fails("bad-digest-syntax", p0 + ".build_identity",
             "field 'platforms[0].build_identity' is not 64 lowercase hex characters")},
      {"a payload over http",
       {set_text(p0 + ".url", "http://releases.tamselgames.com/live/launcher/x.exe")},
       fails("bad-url", p0 + ".url", "field 'platforms[0].url' is not a usable public URL: URL scheme must be https")},
      {"a payload of size 0", {set(p0 + ".size", "0")}, malformed("launcher payload declares zero size")},
      {"a second windows payload",
       {set_text("platforms[1].os", "windows")},
       fails("duplicate-platform", "", "duplicate platform scope 'windows/x86_64'")},
      {"a payload of the second platform on a foreign host",
       {set_text("platforms[1].url", "https://downloads.example.com/tamsel-launcher.tar.gz")},
       fails("non-allowlisted-url", "platforms[1].url",
             "field 'platforms[1].url' URL host 'downloads.example.com' is outside the public-destination "
             "namespaces")},
  };
}

}  // namespace catalog_test

// A launcher release signed by openssl passes
// `verify_signed_launcher_release`; each mutation of it, signed again, is
// refused by the check it breaks; and the version rules case by case.
#include "catalog/launcher_release.hpp"

#include <gtest/gtest.h>

#include "case_runner.hpp"
#include "catalog/launcher_version.hpp"
#include "openssl_signer.hpp"

namespace catalog_test {
namespace {

namespace c = launcher_core::catalog;

// Each call signs the document it is given, for the launcher role, so an edited document still
// carries a valid signature and only the check the edit breaks can refuse it. The signer's public
// key and kFixtureKeyId are passed as the trusted key.
struct LauncherVerifier {
  OpensslSigner signer;
  c::CatalogResult<c::LauncherRelease> verify(const std::string& document, const c::VerifyExpectation& expected) const {
    return c::verify_signed_launcher_release(document, signer.sidecar(c::SigningRole::launcher, document),
                                             signer.public_key_hex(), expected, kFixtureKeyId);
  }
  Outcome operator()(const std::string& document, const c::VerifyExpectation& expected) const {
    return outcome_of(verify(document, expected));
  }
};

// The values checked are the fixture's own: version 1.4.2, rollout 0.5, minimum 1.2.0, and a
// second platform without a build identity.
TEST(SignedLauncherRelease, TheFixtureSignedByOpensslReads) {
  const LauncherVerifier verifier;
  auto release = verifier.verify(launcher_fixture(), launcher_expectation());
  ASSERT_EQ(outcome_of(release), passed());
  EXPECT_EQ(release->version, "1.4.2");
  EXPECT_EQ(release->rollout_fraction, 0.5);
  EXPECT_EQ(release->minimum_version, "1.2.0");
  ASSERT_EQ(release->platforms.size(), 2u);
  EXPECT_EQ(release->platforms[0].os, c::OsName::windows);
  EXPECT_EQ(release->platforms[1].arch, c::ArchName::x86_64);
  EXPECT_FALSE(release->platforms[1].build_identity.has_value());
}

TEST(SignedLauncherRelease, EachMutationIsRefusedByTheCheckItBreaks) {
  // Every case of the table is checked against the same expectation.
  expect_cases(launcher_fixture(), launcher_cases(), launcher_expectation(), LauncherVerifier{});
}

// A pair keeps its first case's outcome, so each pair shows that the earlier check decides even
// when a later check also breaks.
TEST(SignedLauncherRelease, OfTwoBrokenChecksTheEarlierDecides) {
  expect_cases(launcher_fixture(), adjacent_pairs(launcher_cases()), launcher_expectation(), LauncherVerifier{});
}

TEST(SignedLauncherRelease, SchemaRolloutAndMinimumVersion) {
  const LauncherVerifier verifier;
  const Outcome fraction = malformed("schema-2 launcher release requires a finite 0..=1 rollout fraction");
  const struct {
    const char* name;
    std::vector<document_edit::Edit> edits;
    Outcome expected;
  } cases[] = {
      {"rollout 0", {{"rollout_fraction", "0"}}, passed()},
      {"rollout 1 written as an integer", {{"rollout_fraction", "1"}}, passed()},
      {"rollout -0.0", {{"rollout_fraction", "-0.0"}}, passed()},
      {"rollout -0.5", {{"rollout_fraction", "-0.5"}}, fraction},
      {"rollout null under schema 2", {{"rollout_fraction", "null"}}, fraction},
      {"schema 1 with a null rollout and no minimum",
       {{"schema", "1"}, {"rollout_fraction", "null"}, {"minimum_version", std::nullopt}},
       passed()},
      {"a minimum version longer than the version but equal", {{"minimum_version", R"("1.4.2.0")"}}, passed()},
      {"a minimum version of the release's own numbers", {{"minimum_version", R"("1.4.2")"}}, passed()},
      {"a minimum 1.2.0 beside version 1.2", {{"version", R"("1.2")"}}, passed()},
      {"a minimum with a suffix", {{"minimum_version", R"("1.4.2-rc1")"}}, passed()},
      {"a minimum 1.3 beside version 1.2.9",
       {{"version", R"("1.2.9")"}, {"minimum_version", R"("1.3")"}},
       malformed("launcher minimum_version is newer than the release itself")},
      {"a version with a leading v beside a minimum",
       {{"version", R"("v1.4.2")"}},
       malformed("launcher minimum_version needs dotted numeric versions")},
      {"a version with a leading v alone", {{"version", R"("v1.4.2")"}, {"minimum_version", std::nullopt}}, passed()},
      {"a version of 65 characters",
       {{"version", "\"" + std::string(65, '1') + "\""}},
       malformed("launcher version must be 1..64 characters")},
      {"no platforms", {{"platforms", std::nullopt}}, passed()},
      {"payloads for two architectures of one system",
       {{"platforms[1].os", R"("windows")"}, {"platforms[1].arch", R"("aarch64")"}},
       passed()},
      {"a payload of size 0 after a bad digest",
       {{"platforms[1].size", "0"}, {"platforms[1].sha256", R"("x")"}},
       fails("bad-digest-syntax", "platforms[1].sha256",
             "field 'platforms[1].sha256' is not 64 lowercase hex characters")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case edits a fresh copy of the fixture, so edits never carry over between cases.
    EXPECT_EQ(verifier(document_edit::edited(launcher_fixture(), k.edits), launcher_expectation()), k.expected);
  }
}

// When a side does not parse, the version counts as older but not as known older: "v1.2" < "0.1"
// gives true, false. Parsed versions compare numerically with missing parts taken as zero (1.9 <
// 1.10, 1.2 = 1.2.0). Suffixes after '-' or '+' are ignored, and leading zeros are allowed (01.2 =
// 1.2). One past the largest 64-bit number does not parse.
TEST(LauncherVersion, OlderThan) {
  const struct {
    const char* a;
    const char* b;
    bool older;        // as an update's minimum version is judged
    bool known_older;  // as a downgrade is judged: both must parse
  } cases[] = {
      {"1.2", "1.3", true, true},
      {"1.3", "1.2", false, false},
      {"1.2", "1.2.0", false, false},
      {"1.2.0", "1.2", false, false},
      {"1.9", "1.10", true, true},
      {"1.10", "1.9", false, false},
      {"2.0.0-beta", "2.0.0", false, false},
      {"2.0.0", "2.0.0-beta", false, false},
      {"1.2+build5", "1.2", false, false},
      {"1.2", "1.2.1", true, true},
      {"01.2", "1.2", false, false},
      {"18446744073709551615", "18446744073709551614", false, false},
      {"18446744073709551614", "18446744073709551615", true, true},
      {"18446744073709551616", "1", true, false},
      {"v1.2", "0.1", true, false},
      {"1.2", "v0.1", true, false},
      {"", "1", true, false},
      {"-1", "1", true, false},
      {"+1", "1", true, false},
      {"1..2", "1.2", true, false},
      {"1.2.", "1.2", true, false},
      {"1.a", "1.2", true, false},
      {"nightly", "0.9.1", true, false},
      {"0.9.1", "nightly", true, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(c::version_older_than(k.a, k.b), k.older) << k.a << " < " << k.b;
    EXPECT_EQ(c::version_known_older_than(k.a, k.b), k.known_older) << k.a << " < " << k.b;
  }
}

// Reads the numbers before the first '-' or '+': "1.2+b-7" gives 1, 2. Leading zeros are accepted;
// empty text, a leading '-', a non-digit part or a space give no numbers.
TEST(LauncherVersion, DottedNumbers) {
  using Numbers = std::optional<std::vector<std::uint64_t>>;
  const struct {
    const char* text;
    Numbers numbers;
  } cases[] = {
      {"1.2.3", std::vector<std::uint64_t>{1, 2, 3}},
      {"7", std::vector<std::uint64_t>{7}},
      {"1.2-rc.1+b.7", std::vector<std::uint64_t>{1, 2}},
      {"1.2+b-7", std::vector<std::uint64_t>{1, 2}},
      {"007.0", std::vector<std::uint64_t>{7, 0}},
      {"", std::nullopt},
      {"-1.2", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1 .2", std::nullopt},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(c::parse_dotted_version(k.text), k.numbers) << k.text;
  }
}

// At most 64 characters from [A-Za-z0-9._+-]; the two bytes of a non-ASCII letter are refused as
// characters outside that set.
TEST(LauncherVersion, Grammar) {
  const struct {
    std::string version;
    Outcome expected;
  } cases[] = {
      {"1.4.2", passed()},
      {"1.4.2-rc_1+Build.7", passed()},
      {std::string(64, '9'), passed()},
      {std::string(65, '9'), malformed("launcher version must be 1..64 characters")},
      {"", malformed("launcher version must be 1..64 characters")},
      {"1.4/2", malformed("launcher version uses characters outside [A-Za-z0-9._+-]")},
      {"1.4 2", malformed("launcher version uses characters outside [A-Za-z0-9._+-]")},
      {"1.\xC3\xA9", malformed("launcher version uses characters outside [A-Za-z0-9._+-]")},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(outcome_of(c::validate_launcher_version(k.version)), k.expected) << k.version;
  }
}

}  // namespace
}  // namespace catalog_test

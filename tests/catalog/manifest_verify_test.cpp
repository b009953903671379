// A game manifest signed by openssl passes `verify_signed_game_manifest`;
// each mutation of it, signed again, is refused by the check it breaks,
// and of two broken checks the earlier one decides.
#include "catalog/manifest_verify.hpp"

#include <gtest/gtest.h>

#include "case_runner.hpp"
#include "openssl_signer.hpp"

namespace catalog_test {
namespace {

namespace c = launcher_core::catalog;

struct ManifestVerifier {
  OpensslSigner signer;
  c::StaffFlag staff = c::StaffFlag::clear;

  c::CatalogResult<c::GameManifest> verify(const std::string& document, const c::VerifyExpectation& expected,
                                           std::string_view key_id = kFixtureKeyId) const {
    return c::verify_signed_game_manifest(document, signer.sidecar(c::SigningRole::manifest, document, key_id),
                                          signer.public_key_hex(), expected, key_id, staff);
  }
  Outcome operator()(const std::string& document, const c::VerifyExpectation& expected) const {
    return outcome_of(verify(document, expected));
  }
};

// The fixture's assertions include a release_sequence of 42, which the floor cases below are
// measured against.
TEST(SignedGameManifest, TheFixtureSignedByOpensslReadsWithItsDefaults) {
  // Default-constructed, so the staff flag is clear and the public rules apply.
  const ManifestVerifier verifier;
  auto manifest = verifier.verify(manifest_fixture(), manifest_expectation());
  ASSERT_EQ(outcome_of(manifest), passed());
  EXPECT_EQ(manifest->release_sequence, 42u);
  EXPECT_EQ(manifest->max_instances, 2u);
  EXPECT_EQ(manifest->rollout, 0.25);
  ASSERT_TRUE(manifest->news.signing_key.has_value());
  EXPECT_EQ(manifest->news.signing_key->key_id, "tamsel-news-01");
  ASSERT_EQ(manifest->platforms.size(), 2u);
  // The fixture lists Windows second, at index 1; index 0 is the other platform that the last
  // assertions reach into.
  const c::PlatformBundle& windows = manifest->platforms[1];
  EXPECT_EQ(windows.os, c::OsName::windows);
  // Windows carries no jvm_args and its only artifact is not executable, so absent members must
  // read as empty and false.
  EXPECT_TRUE(windows.jvm_args.empty());
  ASSERT_EQ(windows.artifacts.size(), 1u);
  EXPECT_FALSE(windows.artifacts[0].executable);
  // An artifact without a symlink_target must come back as nullopt, not as an empty string.
  EXPECT_FALSE(manifest->platforms[0].artifacts[1].symlink_target.has_value());
  EXPECT_EQ(manifest->platforms[0].artifacts[0].diffs.at(0).format, "file-by-file-v1");
  EXPECT_EQ(windows.runtime.files.size(), 2u);
}

TEST(SignedGameManifest, EachMutationIsRefusedByTheCheckItBreaks) {
  // Each case edits the fixture and signs it again through ManifestVerifier, so it can fail only
  // at the check it breaks.
  expect_cases(manifest_fixture(), manifest_cases(), manifest_expectation(), ManifestVerifier{});
}

TEST(SignedGameManifest, OfTwoBrokenChecksTheEarlierDecides) {
  // Cases are combined with their neighbours, so the list's order must follow the order in which
  // verification runs its checks.
  expect_cases(manifest_fixture(), adjacent_pairs(manifest_cases()), manifest_expectation(), ManifestVerifier{});
}

TEST(SignedGameManifest, WhatTheCallerExpectsDecidesFloorExpiryAndIdentity) {
  const ManifestVerifier verifier;
  const std::string document = manifest_fixture();
  // Release 42 against the floor: a floor of 42 passes and 43 fails, so the floor is inclusive.
  // Expiry is exclusive: kNotAfter - 1 passes and kNotAfter itself fails.
  const struct {
    const char* name;
    std::optional<std::uint64_t> floor;
    std::uint64_t now;
    const char* channel;
    Outcome expected;
  } cases[] = {
      {"a sequence equal to the floor", 42, kNow, "live", passed()},
      {"a sequence one below the floor", 43, kNow, "live",
       fails("stale-sequence", "", "stale sequence 42 below minimum 43")},
      {"no floor", std::nullopt, kNow, "live", passed()},
      {"one second before expiry", 40, kNotAfter - 1, "live", passed()},
      {"at expiry", 40, kNotAfter, "live", fails("expired", "", "document expired at 2000000000 (now 2000000000)")},
      {"another channel expected", 40, kNow, "beta",
       fails("identity-mismatch", "", "document identity does not match the expected game and channel")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The expectation is, in order: floor, game, channel and now; game stays "tamsel" so that only
    // the channel case tests identity.
    EXPECT_EQ(verifier(document, {k.floor, "tamsel", k.channel, k.now}), k.expected);
  }
}

TEST(SignedGameManifest, AKeyIdOutsideItsGrammarIsRefusedOnceSidecarAndPayloadAgree) {
  const ManifestVerifier verifier;
  // The payload, the sidecar and the verifier all use the same key_id. With no mismatch between
  // them, the refusal must come from the grammar check, here the space.
  const std::string document = document_edit::edited(manifest_fixture(), {{"key_id", R"("fixture key")"}});
  EXPECT_EQ(outcome_of(verifier.verify(document, manifest_expectation(), "fixture key")),
            fails("malformed", "", "malformed document: key_id uses characters outside [A-Za-z0-9._+-]"));
}

TEST(SignedGameManifest, TheStaffFlagAsksForTheStaffFlavorAndDropsEveryUrlRule) {
  ManifestVerifier verifier;
  // The staff flag does not accept the public fixture; it requires the staff flavor instead.
  verifier.staff = c::StaffFlag::set;
  EXPECT_EQ(verifier(manifest_fixture(), manifest_expectation()),
            fails("non-public-flavor", "", "non-public flavor is never served publicly"));

  // Every URL field is moved to http, an internal host, a non-default port or a foreign mirror.
  // Under the staff flag all of them pass.
  const std::string staff_manifest = document_edit::edited(
      manifest_fixture(), {{"flavor", R"("staff")"},
                           {"news.feed_url", R"("http://news.internal/tamsel")"},
                           {"platforms[0].artifacts[0].url", R"("http://builds.internal:8080/client.jar")"},
                           {"platforms[0].runtime.url", R"("https://mirror.example.net/jre.zip")"},
                           {"platforms[0].jvm_args[0]", R"("https://agent.example.net/a.jar")"}});
  EXPECT_EQ(verifier(staff_manifest, manifest_expectation()), passed());
  // The rules on everything but URLs still hold under the staff flag.
  EXPECT_EQ(verifier(document_edit::edited(staff_manifest, {{"platforms[0].artifacts[0].size", "0"}}),
                     manifest_expectation()),
            fails("malformed", "", "malformed document: platforms[0].artifacts[0] declares zero size"));

  // With the public rules and flavor restored, the URL rules return. news.feed_url is the first
  // URL refused, so it is checked before the artifact, runtime and jvm_args fields.
  verifier.staff = c::StaffFlag::clear;
  EXPECT_EQ(
      verifier(document_edit::edited(staff_manifest, {{"flavor", R"("public")"}}), manifest_expectation()),
      fails("bad-url", "news.feed_url", "field 'news.feed_url' is not a usable public URL: URL scheme must be https"));
}

TEST(SignedGameManifest, ANewsSectionWithoutAKeyIsNotExamined) {
  const ManifestVerifier verifier;
  // Removing signing_key and zeroing authority_epoch still passes, because the news section is
  // only examined when it names a key.
  const std::string document =
      document_edit::edited(manifest_fixture(), {{"news.signing_key", std::nullopt}, {"news.authority_epoch", "0"}});
  auto manifest = verifier.verify(document, manifest_expectation());
  ASSERT_EQ(outcome_of(manifest), passed());
  EXPECT_FALSE(manifest->news.signing_key.has_value());
}

}  // namespace
}  // namespace catalog_test

/*
 * Checks that verified_manifest_new takes its digest from the manifest bytes it is given rather
 * than from the receipt, keeps the bytes, receipt and manifest as passed, and sets
 * fixture_verified for Verification::fixture but not for cached_receipt.
 */
#include "trust/verified_manifest.hpp"

#include <gtest/gtest.h>

namespace lt = launcher_core::trust;

namespace {

TEST(VerifiedManifest, DigestComesFromTheBytesNotTheReceipt) {
  lt::InstallReceipt receipt;
  receipt.manifest_digest = std::string(64, '0');
  launcher_core::catalog::GameManifest manifest;
  manifest.game = "alpha";
  const auto verified = lt::verified_manifest_new(manifest, "abc", receipt, lt::Verification::fixture);
  // The expected value is derived from the three bytes "abc" and differs from the receipt's
  // manifest_digest, so a match shows the receipt's digest was not taken.
  EXPECT_EQ(verified.digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(verified.bytes, "abc");
  EXPECT_EQ(verified.receipt, receipt);
  EXPECT_EQ(verified.manifest.game, "alpha");
  EXPECT_TRUE(verified.fixture_verified);
  EXPECT_FALSE(lt::verified_manifest_new({}, "", receipt, lt::Verification::cached_receipt).fixture_verified);
}

}  // namespace

/*
 * Tests launch_manifest_reverify on fixture generations placed in an install store under a temp
 * root. Each reverify call opens the store and asks for channel tamsel/live at a digest; the dev
 * flag selects the dev cache and its fixture-authorization checks. The test then writes the
 * sidecar and dev anchor files one at a time, so each step shows the next refusal message. The
 * last step checks that production re-verification ignores the dev material.
 */
#include "launch/launch_manifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "install/install_store.hpp"
#include "support/installed_channel.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::launch {
namespace {

namespace fs = std::filesystem;

class LaunchManifestTest : public ::testing::Test {
 protected:
  // Opens the store each call and returns "verified" or the error's display text.
  std::string reverify(bool dev, const std::string& digest) {
    auto store = install::install_store_open(installs_, platform::posix_file_system(), platform::system_clock());
    auto manifest =
        launch_manifest_reverify({store, platform::posix_file_system(), root_.path(), dev}, "tamsel", "live", digest);
    return manifest ? std::string("verified") : manifest.error().display();
  }

  tamctl_test::TempDir root_;
  // Built from root_, which is declared first and so is initialized first.
  std::string installs_ = root_ / "installs";
};

TEST_F(LaunchManifestTest, WhatIsMissingOnDiskRefusesTheLaunch) {
  // Generation 1 goes in the production area and generation 2 in the dev area. Each digest names
  // the cached manifest that reverify looks up.
  const auto verified = tamctl_test::place_fixture_generation(installs_, "tamsel", "live", 1, {{"a.jar", "a"}}, 1);
  const auto dev = tamctl_test::place_fixture_generation(installs_, "tamsel", "live", 2, {{"b.jar", "b"}}, 2,
                                                         tamctl_test::FixtureArea::dev);
  const std::string none(64, '0');
  // A digest under which no generation was placed gives an io error naming the channel and the
  // digest.
  EXPECT_EQ(reverify(false, none), "io error: launch manifest unavailable for tamsel/live@" + none);
  EXPECT_EQ(reverify(false, verified.digest),
            "invalid argument for 'launch': cached manifest lacks its detached sidecar; cannot production re-verify");
  EXPECT_EQ(reverify(true, dev.digest),
            "invalid argument for 'launch': dev cached manifest lacks its detached sidecar; cannot re-verify fixture "
            "authorization");

  // The dev cache sits beside the production manifests directory. Its files are named by digest,
  // with the suffixes .sig and .devkey.
  const std::string dev_cache = installs_ + "/tamsel/live/manifests-dev/";
  std::ofstream(dev_cache + dev.digest + ".sig") << "sidecar";
  EXPECT_EQ(reverify(true, dev.digest),
            "invalid argument for 'launch': dev cached manifest lacks its authorizing anchor; cannot re-verify "
            "fixture authorization");
  std::ofstream(dev_cache + dev.digest + ".devkey") << "not json";
  EXPECT_EQ(reverify(true, dev.digest),
            "invalid argument for 'launch': dev authorizing anchor is corrupt; cannot re-verify fixture authorization");
  // Well-formed JSON clears the corrupt check, but the sidecar written above is plain text, so the
  // reason reported is bad-sidecar.
  std::ofstream(dev_cache + dev.digest + ".devkey") << R"({"version":1,"key_id":"k1","public_key_hex":"00"})";
  EXPECT_EQ(reverify(true, dev.digest),
            "invalid argument for 'launch': dev authorizing anchor is unusable (bad-sidecar)");

  // Production never falls back to the dev material, and with no trust
  // store at all the reason says so.
  std::ofstream(installs_ + "/tamsel/live/manifests/" + verified.digest + ".sig") << "sidecar";
  EXPECT_EQ(reverify(false, verified.digest),
            "invalid argument for 'launch': cached manifest failed production re-verification (no-trust-anchor)");
}

}  // namespace
}  // namespace launcher_core::launch

// The release inventory, the final digests, the bundle inventories and the
// process runner of the signing steps.
#include "release_signing/artifact_inventory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "crypto/sha256.hpp"
#include "platform/file_system.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "release_signing/external_program.hpp"
#include "release_signing/signer_runner.hpp"
#include "support/temp_dir.hpp"

namespace artifact_inventory_test {

namespace rs = launcher_core::release_signing;
using Paths = std::vector<std::filesystem::path>;

class ReleaseDirectory : public ::testing::Test {
 protected:
  void file(const std::string& path, const std::string& bytes = "x") {
    std::filesystem::create_directories(std::filesystem::path(dir_ / path).parent_path());
    std::ofstream(dir_ / path, std::ios::binary) << bytes;
  }
  std::filesystem::path at(const std::string& path) const { return dir_ / path; }

  tamctl_test::TempDir dir_;
};

TEST_F(ReleaseDirectory, SortsEveryEntryIntoItsList) {
  for (const std::string path : {"x/y", "x.y", "Setup.DMG", "Setup.dmg.exe", "Tool.app", "b/lib.DLL", "a.pkg",
                                 "Tool.APP/Contents/MacOS/tool", "notes.txt", "b/c/driver.sys"}) {
    file(path);
  }
  auto inventory = rs::inventory_release_artifacts(platform::posix_file_system(), dir_.path());
  ASSERT_TRUE(inventory) << rs::signing_error_message(inventory.error());
  EXPECT_EQ(inventory->pe_files, (Paths{at("Setup.dmg.exe"), at("b/c/driver.sys"), at("b/lib.DLL")}));
  EXPECT_EQ(inventory->app_bundles, Paths{at("Tool.APP")});
  EXPECT_EQ(inventory->mac_packages, (Paths{at("Setup.DMG"), at("a.pkg")}));
  // Component by component: x/y before x.y.
  EXPECT_EQ(inventory->other_files, (Paths{at("Tool.app"), at("notes.txt"), at("x/y"), at("x.y")}));
}

TEST_F(ReleaseDirectory, AnEmptyDirectoryHasFourEmptyLists) {
  auto inventory = rs::inventory_release_artifacts(platform::posix_file_system(), dir_.path());
  ASSERT_TRUE(inventory);
  EXPECT_TRUE(inventory->pe_files.empty() && inventory->app_bundles.empty() && inventory->mac_packages.empty() &&
              inventory->other_files.empty());
}

TEST_F(ReleaseDirectory, WalksRefuseLinksAndUnreadableTrees) {
  file("a/tool.exe");
  file("App.app/Contents/MacOS/app");
  std::filesystem::create_symlink(dir_ / "a/tool.exe", dir_ / "a/again.exe");
  std::filesystem::create_symlink(dir_ / "App.app/Contents/MacOS/app", dir_ / "App.app/Contents/link");
  auto inventory = rs::inventory_release_artifacts(platform::posix_file_system(), dir_.path());
  ASSERT_FALSE(inventory);
  EXPECT_EQ(rs::signing_error_message(inventory.error()),
            "final digest recording failed: link rejected: " + dir_ / "a/again.exe");

  auto bundles = rs::inventory_signed_bundles(platform::posix_file_system(), {at("App.app")});
  ASSERT_FALSE(bundles);
  EXPECT_EQ(rs::signing_error_message(bundles.error()),
            "final digest recording failed: link rejected: " + dir_ / "App.app/Contents/link");

  auto missing = rs::inventory_release_artifacts(platform::posix_file_system(), at("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(rs::signing_error_message(missing.error()),
            "final digest recording failed: " + dir_ / "missing" + ": No such file or directory");
}

// What a walk cannot read is named from the path the operator gave: a
// directory by its path (the root's as given), an entry that cannot be
// looked at by the system's text alone.
TEST_F(ReleaseDirectory, WalksNameWhatTheyCannotReadFromThePathGiven) {
  file("b/c/driver.sys");
  file("App.app/Contents/MacOS/app");
  const std::string eio = "Input/output error";
  const std::string failed = "final digest recording failed: ";
  const struct {
    const char* what;
    std::string failing;  // the operations of the file layer that fail
    std::filesystem::path walked;
    std::string message;
  } cases[] = {
      {"the root cannot be listed", "list " + dir_.path(), dir_.path(), failed + dir_.path() + ": " + eio},
      {"a directory cannot be opened", "open directory " + dir_ / "b", dir_.path(), failed + dir_ / "b" + ": " + eio},
      {"a directory cannot be listed", "list " + dir_ / "b/c", dir_.path(), failed + dir_ / "b/c" + ": " + eio},
      {"an entry cannot be looked at", "stat " + dir_ / "b/c/driver.sys", dir_.path(), failed + eio},
      {"a bundle's directory cannot be listed", "list " + dir_ / "App.app/Contents/MacOS", at("App.app"),
       failed + dir_ / "App.app/Contents/MacOS" + ": " + eio},
      {"a bundle's file cannot be read", "read " + dir_ / "App.app/Contents/MacOS/app", at("App.app"),
       failed + dir_ / "App.app/Contents/MacOS/app" + ": " + eio},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::FaultFileSystem faulty(platform::posix_file_system());
    faulty.fail_always(c.failing);
    if (c.walked == dir_.path()) {
      auto inventory = rs::inventory_release_artifacts(faulty, c.walked);
      ASSERT_FALSE(inventory);
      EXPECT_EQ(rs::signing_error_message(inventory.error()), c.message);
    } else {
      auto bundles = rs::inventory_signed_bundles(faulty, {c.walked});
      ASSERT_FALSE(bundles);
      EXPECT_EQ(rs::signing_error_message(bundles.error()), c.message);
    }
  }
}

TEST_F(ReleaseDirectory, DigestsAndBundleInventoriesOfWhatIsThere) {
  file("a.exe", "alpha");
  file("App.app/Contents/a/b", "lower");
  file("App.app/Contents/a/B", "upper!");
  file("App.app/Info.plist", "");
  auto digests = rs::record_final_digests(platform::posix_file_system(), {at("a.exe"), at("a.exe")});
  ASSERT_TRUE(digests);
  EXPECT_EQ(*digests,
            (std::map<std::string, std::string>{{dir_ / "a.exe", launcher_core::crypto::sha256_hex("alpha")}}));

  auto bundles = rs::inventory_signed_bundles(platform::posix_file_system(), {at("App.app")});
  ASSERT_TRUE(bundles);
  ASSERT_EQ(bundles->size(), 1u);
  EXPECT_EQ((*bundles)[0].bundle, dir_ / "App.app");
  const std::vector<rs::BundleFile> files = {
      {"Contents/a/B", 6, launcher_core::crypto::sha256_hex("upper!")},
      {"Contents/a/b", 5, launcher_core::crypto::sha256_hex("lower")},
      {"Info.plist", 0, launcher_core::crypto::sha256_hex("")},
  };
  EXPECT_EQ((*bundles)[0].files, files);

  auto gone = rs::record_final_digests(platform::posix_file_system(), {at("gone.exe")});
  ASSERT_FALSE(gone);
  EXPECT_EQ(rs::signing_error_message(gone.error()),
            "final digest recording failed: " + dir_ / "gone.exe" + ": No such file or directory");
}

TEST(ExitStatus, DecimalOrHexadecimalForWindowsStatuses) {
  using Exit = platform::ChildExit;
  const struct {
    Exit exit;
    std::string text;
  } cases[] = {
      {{Exit::Kind::exited, 1}, "exit code: 1"},
      {{Exit::Kind::exited, 255}, "exit code: 255"},
      {{Exit::Kind::exited, static_cast<int>(0xC0000005u)}, "exit code: 0xc0000005"},
      {{Exit::Kind::signalled, 9}, "exit code: 137"},
  };
  for (const auto& c : cases) EXPECT_EQ(rs::exit_status_text(c.exit), c.text);
}

TEST_F(ReleaseDirectory, TheProcessRunnerJudgesAStepByItsExit) {
  file("signtool", "#!/bin/sh\nprintf '  SignTool Error: no certificates were found.\\n' >&2\nexit 1\n");
  file("codesign", "#!/bin/sh\nprintf 'signed %s\\n' \"$@\"\n");
  std::filesystem::permissions(at("signtool"), std::filesystem::perms::owner_all);
  std::filesystem::permissions(at("codesign"), std::filesystem::perms::owner_all);
  const struct {
    std::string name;
    rs::SignerStep step;
    std::string outcome;
  } cases[] = {
      {"a success", {dir_ / "codesign", {"a b", "c"}, rs::SignerStepKind::apple_verify}, "signed a b\nsigned c\n"},
      {"a failure",
       {dir_ / "signtool", {"sign"}, rs::SignerStepKind::windows_sign},
       "signer step 'windows-sign' failed: " + dir_ / "signtool" +
           " exited exit code: 1: SignTool Error: no certificates were found."},
      {"a missing program",
       {"tamctl-no-such-signer", {}, rs::SignerStepKind::apple_notarize},
       "signer step 'apple-notarize' failed: tamctl-no-such-signer: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto outcome = rs::process_signer_runner(platform::system_environment()).run(c.step);
    EXPECT_EQ(outcome ? *outcome : rs::signing_error_message(outcome.error()), c.outcome) << c.name;
  }
}

}  // namespace artifact_inventory_test

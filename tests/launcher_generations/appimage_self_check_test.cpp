// The Linux self-check of a launcher that runs from the mount of its
// AppImage: the mount table read, the outer AppImage's generation, and the
// running file against the generation's inner inventory.
#include "launcher_generations/appimage_self_check.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>

#include "crypto/sha256.hpp"
#include "launcher_generations/launcher_generation_fixture.hpp"
#include "platform/testing/fixed_mount_table.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace lg = launcher_core::launcher_generations;
using generation_test::write_file;
using tamctl_test::with_d;

platform::FileSystem& posix() { return platform::posix_file_system(); }

// appimage_mount_source reads mountinfo lines. It takes the mount point before " - " and the
// source after the filesystem type, and returns the source of the longest mount point that is a
// whole-path prefix of the given path; on a tie the earlier line wins. Escaped \040 becomes a
// space, so "/tmp/.mount_A b" does not hold the .mount_AbC path.
TEST(AppImageMountSource, TheLongestAppImageMountHoldingThePathWins) {
  const std::string path = "/tmp/.mount_AbC/usr/bin/tamctl";
  const struct {
    const char* what;
    std::string table;
    std::optional<std::string> expected;
  } cases[] = {
      {"one mount", "36 25 0:32 / /tmp/.mount_AbC ro,nosuid shared:1 - fuse.tamctl /opt/x/tamctl.AppImage ro\n",
       "/opt/x/tamctl.AppImage"},
      {"a blank written \\040 in the mount point and the source",
       "36 25 0:32 / /tmp/.mount_A\\040b ro - fuse.tamctl /opt/my\\040apps/t.AppImage ro\n", std::nullopt},
      {"no optional fields, a carriage return", "36 25 0:32 / /tmp/.mount_AbC ro - fuse src.AppImage ro\r\n",
       "src.AppImage"},
      {"the longer of two nested mounts",
       "1 2 0:1 / /tmp/.mount_AbC ro - fuse outer ro\n2 1 0:2 / /tmp/.mount_AbC/usr ro - fuse inner ro\n", "inner"},
      {"the earlier of two equal ones",
       "1 2 0:1 / /tmp/.mount_AbC ro - fuse first ro\n2 1 0:2 / /tmp/.mount_AbC ro - fuse second ro\n", "first"},
      {"a mount point that is a prefix of the text only", "1 2 0:1 / /tmp/.mount_A ro - fuse wrong ro\n", std::nullopt},
      {"a mount elsewhere", "1 2 0:1 / /tmp ro - tmpfs tmpfs rw\n", std::nullopt},
      {"a line without the separator", "1 2 0:1 / /tmp/.mount_AbC ro fuse src ro\n", std::nullopt},
      {"a line cut short", "1 2 0:1 / /tmp/.mount_AbC ro -\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lg::appimage_mount_source(c.table, path), c.expected);
  }
  // With a path inside the decoded mount point, the source comes back with a real space.
  EXPECT_EQ(lg::appimage_mount_source("1 2 0:1 / /tmp/.mount_A\\040b ro - fuse /opt/my\\040apps/t.AppImage ro\n",
                                      "/tmp/.mount_A b/AppRun"),
            "/opt/my apps/t.AppImage");
}

// Returns what follows the mount directory, with repeated slashes collapsed. A bare mount, a name
// without the leading dot, or a mount outside /tmp gives nullopt.
TEST(AppImageInnerPath, WhatFollowsTheMount) {
  EXPECT_EQ(lg::appimage_inner_path("/tmp/.mount_AbC/usr//bin/tamctl"), "usr/bin/tamctl");
  EXPECT_EQ(lg::appimage_inner_path("/tmp/.mount_AbC"), std::nullopt);
  EXPECT_EQ(lg::appimage_inner_path("/tmp/mount_AbC/usr/bin/tamctl"), std::nullopt);
  EXPECT_EQ(lg::appimage_inner_path("/var/tmp/.mount_AbC/tamctl"), std::nullopt);
}

// Values must be strings and the whole text one object. A repeated key keeps its last value;
// trailing text fails.
TEST(InnerInventory, AnObjectOfDigests) {
  auto inventory = lg::inner_inventory_parse(R"({"usr/bin/tamctl":"aa","usr/bin/tamctl":"bb","AppRun":"cc"})");
  ASSERT_TRUE(inventory);
  EXPECT_EQ(inventory->at("usr/bin/tamctl"), "bb");
  EXPECT_FALSE(lg::inner_inventory_parse(R"({"AppRun":5})"));
  EXPECT_FALSE(lg::inner_inventory_parse(R"(["AppRun"])"));
  EXPECT_FALSE(lg::inner_inventory_parse(R"({"AppRun":"cc"} x)"));
}

// Links are resolved first; then the target must be a file whose folder holds build-identity.json.
// shown writes the temp directory as D so the expected texts stay fixed.
TEST(GenerationDirFromAppImage, TheResolvedFilesFolderHoldingAReceipt) {
  tamctl_test::TempDir dir;
  write_file(dir / "gen/tamctl.AppImage", "outer");
  write_file(dir / "gen/build-identity.json", "{}");
  write_file(dir / "bare/tamctl.AppImage", "outer");
  fs::create_symlink(dir / "gen/tamctl.AppImage", dir / "linked.AppImage");
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {dir / "gen/tamctl.AppImage", "ok D/gen"},
      {dir / "linked.AppImage", "ok D/gen"},
      {dir / "gone.AppImage",
       "invalid argument for 'apply_self_update': outer AppImage path does not resolve at D/gone.AppImage"},
      {dir / "gen", "invalid argument for 'apply_self_update': outer AppImage is not a file at D/gen"},
      {dir / "bare/tamctl.AppImage",
       "invalid argument for 'apply_self_update': outer AppImage is not a generation (no build-identity.json at "
       "D/bare)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(generation_test::shown(lg::generation_dir_from_appimage(posix(), c.path), dir.path()), c.expected);
  }
}

// A mount of an AppImage below /tmp/.mount_ as its runtime would make it:
// the running program inside, and beside the outer AppImage its generation
// with the inner inventory.
class AppImageRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so mount_ is read back from pattern. The
    // directory really lies under /tmp/.mount_, which the inner-path rule requires.
    std::string pattern = "/tmp/.mount_tamctltestXXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    mount_ = pattern;
    exe_ = mount_ + "/usr/bin/tamctl";
    write_file(exe_, "inner program");
    gen_ = dir_ / "gen";
    outer_ = gen_ + "/tamctl.AppImage";
    write_file(outer_, "outer image");
    write_file(gen_ + "/build-identity.json", "{}");
    // The inventory starts out with the program's current digest, so an untouched fixture
    // verifies.
    write_inventory(launcher_core::crypto::sha256_hex("inner program"));
  }
  // The mount directory lies outside dir_, so it is removed here.
  void TearDown() override { fs::remove_all(mount_); }

  void write_inventory(const std::string& digest) {
    write_file(gen_ + "/inner-inventory.json",
               fmt::format(R"({{"AppRun":"{}","usr/bin/tamctl":"{}"}})", std::string(64, '0'), digest));
  }
  // A root ext4 mount and a fuse mount at mount_. Longest-prefix matching picks the second for
  // exe_.
  std::string table(const std::string& source) const {
    return fmt::format("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 22 0:50 / {} ro,nosuid - fuse.tamctl {} ro\n", mount_,
                       source);
  }
  // Empty exe or gen strings select the fixture's program and generation; outer is passed through
  // unchanged.
  bool verify(const platform::MountTable& mounts, const std::optional<std::string>& outer = std::nullopt,
              std::string exe = "", std::string gen = "") const {
    return lg::appimage_generation_self_verify(posix(), mounts, exe.empty() ? exe_ : exe, gen.empty() ? gen_ : gen,
                                               outer);
  }

  tamctl_test::TempDir dir_;
  std::string mount_;
  std::string exe_;
  std::string gen_;
  std::string outer_;
};

// Verification holds in four cases: a matching table, a relative source matched by file name, a
// table with no mount for the program, and an outer AppImage reached through a symlink.
TEST_F(AppImageRun, TheRunningFileMustBeTheOneTheGenerationLists) {
  EXPECT_TRUE(verify(platform::FixedMountTable(table(outer_))));
  // A relative source names the outer AppImage by its file name.
  EXPECT_TRUE(verify(platform::FixedMountTable(table("tamctl.AppImage"))));
  // No table, or no mount in it for the program: the mount is not looked at.
  EXPECT_TRUE(verify(platform::FixedMountTable()));
  EXPECT_TRUE(verify(platform::FixedMountTable("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n")));
  // The outer AppImage given as a link is resolved first.
  fs::create_symlink(outer_, dir_ / "link.AppImage");
  EXPECT_TRUE(verify(platform::FixedMountTable(table(outer_)), dir_ / "link.AppImage"));
}

TEST_F(AppImageRun, AnyCheckThatFailsAnswersFalse) {
  write_file(dir_ / "other/tamctl.AppImage", "outer image");
  write_file(dir_ / "other/build-identity.json", "{}");
  const platform::FixedMountTable good(table(outer_));
  const struct {
    const char* what;
    std::function<bool()> run;
  } cases[] = {
      {"a program run where it lies, not from a mount", [&] { return verify(good, std::nullopt, outer_); }},
      {"a mount made from another AppImage",
       [&] { return verify(platform::FixedMountTable(table(dir_ / "other/tamctl.AppImage"))); }},
      {"a mount named after another file", [&] { return verify(platform::FixedMountTable(table("x.AppImage"))); }},
      {"an outer AppImage of another generation", [&] { return verify(good, dir_ / "other/tamctl.AppImage"); }},
      {"another expected generation", [&] { return verify(good, std::nullopt, "", dir_ / "other"); }},
      {"a digest in upper case",
       [&] {
         // Digests are compared exactly, so the same digest in upper-case hex fails.
         std::string digest = launcher_core::crypto::sha256_hex("inner program");
         for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         write_inventory(digest);
         return verify(good);
       }},
      {"a changed program",
       [&] {
         write_file(exe_, "inner program!");
         return verify(good);
       }},
      {"no inner inventory",
       [&] {
         fs::remove(gen_ + "/inner-inventory.json");
         return verify(good);
       }},
      {"an inventory without the program",
       [&] {
         write_file(gen_ + "/inner-inventory.json", R"({"AppRun":"00"})");
         return verify(good);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores the program and the inventory before each case, because some cases rewrite or
    // remove them.
    write_file(exe_, "inner program");
    write_inventory(launcher_core::crypto::sha256_hex("inner program"));
    EXPECT_FALSE(c.run());
  }
}

}  // namespace

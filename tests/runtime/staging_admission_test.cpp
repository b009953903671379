// The staging admission (one top directory lifted, the archive removed
// first) and the staged inventory, over trees unpacked from real archives
// and trees laid out by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive_fixture.hpp"
#include "runtime/archive_unpack.hpp"

namespace {

namespace rt = launcher_core::runtime;
namespace fs = std::filesystem;
using archive_test::Staging;

// An entry ending in '/' becomes an empty directory. Any other entry becomes a file whose content
// is its own path, which is what the listing shows after '=', e.g. bin/java=jdk/bin/java after
// jdk/ is lifted.
void lay_out(const std::string& root, const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    if (entry.ends_with('/')) {
      fs::create_directories(root + "/" + entry);
    } else {
      fs::create_directories(fs::path(root + "/" + entry).parent_path());
      std::ofstream(root + "/" + entry) << entry;
    }
  }
}

// Only a lone top directory is lifted, and only one level: jdk/inner stays as inner/. Two top
// directories or a top-level file leave the tree as laid out, and an empty top directory leaves
// nothing at all.
TEST(StagingAdmission, LiftsOneTopDirectoryOnly) {
  const struct {
    std::string name;
    std::vector<std::string> tree;
    std::string want;
  } cases[] = {
      {"one top directory", {"jdk/bin/java", "jdk/release"}, "ok | bin/ bin/java=jdk/bin/java release=jdk/release"},
      {"its only child is a directory", {"jdk/inner/release"}, "ok | inner/ inner/release=jdk/inner/release"},
      {"two top directories", {"a/x", "b/y"}, "ok | a/ a/x=a/x b/ b/y=b/y"},
      {"one top file", {"release"}, "ok | release=release"},
      {"nothing", {}, "ok |"},
      {"an empty top directory", {"jdk/"}, "ok |"},
  };
  for (const auto& c : cases) {
    Staging staging("tar-empty");
    lay_out(staging.path(), c.tree);
    auto result = rt::strip_runtime_top_dir(staging.bind());
    EXPECT_EQ(staging.outcome(result), c.want) << c.name;
    // In every case, including an empty staging, the downloaded archive.bin is gone after the
    // strip.
    EXPECT_FALSE(fs::exists(staging.path() + "/archive.bin")) << c.name;
  }
}

// The archive goes first, so a member named like it is lifted as the
// runtime file it is and stays in the inventory.
TEST(StagingAdmission, AMemberNamedLikeTheArchiveIsARuntimeFile) {
  Staging staging("tar-nested-archive-bin");
  const auto dir = staging.bind();
  ASSERT_TRUE(rt::unpack_runtime_archive(dir, {"op-1"}));
  ASSERT_TRUE(rt::strip_runtime_top_dir(dir));
  // The member archive.bin, lifted from the top directory, keeps its content "a runtime file".
  // That is 14 bytes, the size its inventory entry records, beside release at 1 byte.
  EXPECT_EQ(staging.listing(true), "| archive.bin=a runtime file release=r");
  auto inventory = rt::hash_staged_runtime(dir, "op-1");
  ASSERT_TRUE(inventory) << inventory.error().display();
  const std::vector<rt::RuntimeFile> want = {
      {"archive.bin", "0ae02daa320b1dbdd59bb77093ed866e7e1b1515567150d18b74db7c0d857587", 14},
      {"release", "454349e422f05297191ead13e21d3db520e5abef52055e4964b82fb213f593a1", 1},
  };
  EXPECT_EQ(*inventory, want);
}

// Unpacked, stripped and hashed as the reconcile does it: the jdk-17 top
// directory lifted, and the inventory sorted by name with SHA-256 and size.
TEST(StagingAdmission, InventoryOfAStagedRuntime) {
  // A tar and a zip of the same jdk-17 tree must give identical inventories, listed by name so
  // bin/java.exe precedes release.
  for (const char* archive : {"tar-jdk", "zip-jdk"}) {
    Staging staging(archive);
    const auto dir = staging.bind();
    ASSERT_TRUE(rt::unpack_runtime_archive(dir, {"op-1"}));
    ASSERT_TRUE(rt::strip_runtime_top_dir(dir));
    auto inventory = rt::hash_staged_runtime(dir, "op-1");
    ASSERT_TRUE(inventory) << inventory.error().display();
    const std::vector<rt::RuntimeFile> want = {
        {"bin/java.exe", "38a0963a6364b09ad867aa9a66c6d009673c21e182015461da236ec361877f77", 4},
        {"release", "4a1391c9a0660199efe4d843019403a842dd4084d34fe256874a72dbe50300f2", 15},
    };
    EXPECT_EQ(*inventory, want) << archive;
  }
}

TEST(StagingAdmission, NonRegularEntriesAreAMismatch) {
  Staging staging("tar-empty");
  // bin and lib are two top directories, so the strip lifts nothing and succeeds. The hard link
  // makes lib/a and lib/b both count as non-regular, alongside the symlink bin/link.
  lay_out(staging.path(), {"bin/java", "lib/a"});
  fs::create_hard_link(staging.path() + "/lib/a", staging.path() + "/lib/b");
  fs::create_symlink("java", staging.path() + "/bin/link");
  ASSERT_TRUE(rt::strip_runtime_top_dir(staging.bind()));
  auto result = rt::hash_staged_runtime(staging.bind(), "op-7");
  ASSERT_FALSE(result);
  const auto* mismatch = result.error().get_if<launcher_core::protocol::CoreError::VerificationMismatch>();
  ASSERT_NE(mismatch, nullptr) << result.error().display();
  // The mismatch carries the operation id given to the hash and names the artifact
  // "runtime-archive".
  EXPECT_EQ(mismatch->operation_id, "op-7");
  EXPECT_EQ(mismatch->artifact, "runtime-archive");
  EXPECT_EQ(mismatch->expected, "regular runtime files");
  EXPECT_TRUE(mismatch->found.starts_with("non-regular entries: ")) << mismatch->found;
  for (const char* path : {"lib/a", "lib/b", "bin/link"}) {
    EXPECT_NE(mismatch->found.find(path), std::string::npos) << mismatch->found;
  }
}

}  // namespace

// The inventory of a generation and its build identity: the exact bytes
// hashed (checked against digests computed apart, with Python's hashlib),
// what changes the identity and what does not, and the trees refused.
#include "launcher_generations/launcher_generation_inventory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "launcher_generations/launcher_generation_fixture.hpp"
#include "support/io_outcome.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace lg = launcher_core::launcher_generations;
using generation_test::Files;
using generation_test::shown;
using generation_test::write_file;
using launcher_core::catalog::OsName;

// Four files whose identity was computed apart:
//   hashlib.sha256 over, for each name in byte order,
//   name + b"\0" + str(size) + b"\0" + sha256(content).hexdigest() + b"\n"
const Files kFourFiles = {{"a/b", ""}, {"a.txt", "x"}, {"b", "hello\n"}, {"sub/build-identity.json", "{}"}};
constexpr const char* kFourFilesIdentity = "72e386dc9f2c98f60927e3d52ca3432c1c42d27fa07ae7f6df7ac2d0e381005b";

// The entries are given in no sorted order, yet the digest matches, so inventory_identity_digest
// orders entries by name itself before hashing.
TEST(InventoryIdentity, HashesNamesSizesAndDigestsInByteOrder) {
  // Given out of order: "a.txt" sorts before "a/b", '.' being below '/'.
  const std::vector<lg::InventoryFile> files = {
      {"sub/build-identity.json", 2, "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"},
      {"b", 6, "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03"},
      {"a/b", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"a.txt", 1, "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"},
  };
  EXPECT_EQ(lg::inventory_identity_digest(files), kFourFilesIdentity);
}

TEST(InventoryIdentity, ATreeIsHashedFromItsFilesWithoutTheTopReceipt) {
  tamctl_test::TempDir tmp;
  for (const auto& [name, content] : kFourFiles) write_file(tmp / ("gen/" + name), content);
  // Only the receipt at the top is left out. sub/build-identity.json, one level down, is hashed
  // like any other file.
  write_file(tmp / "gen/build-identity.json", "excluded at the top only");
  // Empty directories add no entries, so this tree yields the same four files.
  std::filesystem::create_directories(tmp / "gen/empty/dir");
  auto dir = platform::posix_file_system().open_directory(tmp / "gen");
  ASSERT_TRUE(dir);
  // The inventory's order is not relied on; the result is sorted before comparing.
  auto files = lg::launcher_generation_inventory(**dir, OsName::linux);
  ASSERT_TRUE(files) << files.error().display();
  // std::string's < compares bytes, which puts "a.txt" before "a/b", the order the identity uses.
  std::sort(files->begin(), files->end(), [](const auto& a, const auto& b) { return a.relative < b.relative; });
  const std::vector<lg::InventoryFile> expected = {
      {"a.txt", 1, "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"},
      {"a/b", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"b", 6, "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03"},
      {"sub/build-identity.json", 2, "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"},
  };
  EXPECT_EQ(*files, expected);
  // Computed from the path, the identity equals the digest of the same four entries.
  EXPECT_EQ(
      shown(lg::generation_inventory_identity(platform::posix_file_system(), tmp / "gen", OsName::linux), tmp.path()),
      std::string("ok ") + kFourFilesIdentity);
}

TEST(InventoryIdentity, OnlyNamesSizesAndContentsCount) {
  // A mode change, a different top receipt or an empty directory leave the identity alone. An
  // empty file still adds an entry with size 0, so it changes the identity.
  const struct {
    const char* what;
    std::function<void(const std::string& gen)> change;
    bool changes;
  } cases[] = {
      {"nothing", [](const std::string&) {}, false},
      {"an empty directory added", [](const std::string& g) { std::filesystem::create_directory(g + "/new"); }, false},
      {"a mode changed", [](const std::string& g) { ::chmod((g + "/b").c_str(), 0500); }, false},
      {"another receipt", [](const std::string& g) { write_file(g + "/build-identity.json", "other"); }, false},
      {"one byte changed", [](const std::string& g) { write_file(g + "/b", "hello!"); }, true},
      {"a file renamed", [](const std::string& g) { std::filesystem::rename(g + "/b", g + "/c"); }, true},
      {"an empty file added", [](const std::string& g) { write_file(g + "/a/empty", ""); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tamctl_test::TempDir tmp;
    // Under another directory name: the root's own name never counts.
    const std::string gen = tmp / "another-name";
    for (const auto& [name, content] : kFourFiles) write_file(gen + "/" + name, content);
    c.change(gen);
    // A change counts when the identity differs from the four files' digest, which the unchanged
    // tree reproduces exactly.
    EXPECT_EQ(generation_test::identity_of(gen) != kFourFilesIdentity, c.changes);
  }
}

TEST(InventoryIdentity, TreesThatHaveNoIdentityAreRefused) {
  // A link is refused whether it resolves inside the tree or not, on Windows as on Linux. A tree
  // holding only the top receipt has nothing left to hash.
  const struct {
    const char* what;
    std::function<void(const std::string& gen)> make;
    OsName os;
    std::string expected;
  } cases[] = {
      {"a link, even to a file inside",
       [](const std::string& g) {
         write_file(g + "/sub/a", "a");
         std::filesystem::create_symlink("a", g + "/sub/link");
       },
       OsName::linux, "invalid argument for 'apply_self_update': generation contains a link at D/gen/sub/link"},
      {"a dangling link", [](const std::string& g) { std::filesystem::create_symlink("gone", g + "/link"); },
       OsName::windows, "invalid argument for 'apply_self_update': generation contains a link at D/gen/link"},
      {"only a receipt", [](const std::string& g) { write_file(g + "/build-identity.json", "{}"); }, OsName::linux,
       "invalid argument for 'apply_self_update': generation inventory is empty at D/gen"},
      {"a FIFO", [](const std::string& g) { ::mkfifo((g + "/pipe").c_str(), 0600); }, OsName::linux,
       "io error: generation file read failed at D/gen/pipe: not a regular file"},
      {"a macOS generation without its bundle", [](const std::string& g) { write_file(g + "/x", "x"); }, OsName::macos,
       "invalid argument for 'apply_self_update': macOS generation is missing Tamsel Games Launcher.app at D/gen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tamctl_test::TempDir tmp;
    std::filesystem::create_directories(tmp / "gen");
    // A FIFO is refused when it is read, as not a regular file, and a macOS tree is refused when
    // its bundle is missing.
    c.make(tmp / "gen");
    EXPECT_EQ(shown(lg::generation_inventory_identity(platform::posix_file_system(), tmp / "gen", c.os), tmp.path()),
              c.expected);
  }
  // A root that does not exist fails when the tree is read, with the system's error text.
  tamctl_test::TempDir tmp;
  EXPECT_EQ(
      shown(lg::generation_inventory_identity(platform::posix_file_system(), tmp / "none", OsName::linux), tmp.path()),
      "io error: generation read failed at D/none: No such file or directory");
}

TEST(InventoryIdentity, AMacGenerationCoversItsBundleOnly) {
  tamctl_test::TempDir tmp;
  // The four files are placed inside the bundle.
  for (const auto& [name, content] : kFourFiles) write_file(tmp / ("gen/Tamsel Games Launcher.app/" + name), content);
  write_file(tmp / "gen/build-identity.json", "beside the bundle");
  write_file(tmp / "gen/stray", "outside the bundle");
  // The identity equals the four files' digest: names are taken relative to the bundle, and the
  // receipt and stray file beside the bundle do not count.
  EXPECT_EQ(
      shown(lg::generation_inventory_identity(platform::posix_file_system(), tmp / "gen", OsName::macos), tmp.path()),
      std::string("ok ") + kFourFilesIdentity);
}

}  // namespace

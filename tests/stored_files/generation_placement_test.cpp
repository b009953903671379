// Placing a staged tree as a generation: what moves where, what refuses the
// whole placement before anything moves, cancellation between files, and
// every fault of the file layer with a power cut after it.
#include "stored_files/generation_placement.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include "cap_dir/cap_bind.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/io_outcome.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace cd = launcher_core::cap_dir;
namespace sf = launcher_core::stored_files;
using launcher_core::protocol::CoreError;
using tamctl_test::read_text;
using tamctl_test::TempDir;

void stage(const std::string& path, const std::string& bytes) {
  // Missing parent directories are created first, so nested staged names can be written in one
  // call.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every regular file beneath `root` with its content, and every other
// non-directory entry marked as such.
std::map<std::string, std::string> tree_of(const std::string& root) {
  // Directories add no entry, so an empty map means there are no files. An empty staged directory
  // leaves no trace here.
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(e.path(), root);
    // The link test comes first because is_regular_file follows symbolic links. Without it, a link
    // to a file would be read through and recorded as that file's content.
    if (e.is_symlink() || (!e.is_regular_file() && !e.is_directory())) {
      tree[relative] = "<not a file>";
    } else if (e.is_regular_file()) {
      tree[relative] = read_text(e.path());
    }
  }
  return tree;
}

// The files sit at depths zero, one and two, so placement has to create nested directories in the
// destination.
const std::map<std::string, std::string> kStaged = {
    {"top.txt", "top"}, {"lib/a.jar", "jar bytes"}, {"lib/deep/b.bin", std::string(70'000, 'b')}};

// Staging holds kStaged plus an empty directory, and the destination starts empty. Both are bound
// through the given layer, so a fault layer sees every operation on either side.
struct Scene {
  TempDir tmp;
  std::optional<cd::CapDir> staging;
  std::optional<cd::CapDir> destination;

  explicit Scene(platform::FileSystem& layer) {
    for (const auto& [relative, bytes] : kStaged) stage(tmp / ("staging/" + relative), bytes);
    fs::create_directories(tmp / "staging/empty");
    fs::create_directories(tmp / "versions/1");
    auto s = cd::cap_bind_path(layer, tmp / "staging");
    auto d = cd::cap_bind_path(layer, tmp / "versions/1");
    EXPECT_TRUE(s && d);
    staging.emplace(std::move(*s));
    destination.emplace(std::move(*d));
  }
  std::string placed(const sf::InstallFs& fs, const std::atomic<bool>& cancel) const {
    // The fixed operation id "op-7" is what a cancellation error carries.
    auto result = sf::place_generation(fs, *staging, *destination, cancel, "op-7");
    return result ? "ok" : tamctl_test::with_d(result.error().display(), tmp.path());
  }
};

TEST(PlaceGeneration, MovesEveryStagedFileToItsPlaceAndSyncsTheTree) {
  Scene scene(platform::posix_file_system());
  std::atomic<bool> cancel{false};
  auto fs = sf::real_install_fs(platform::posix_file_system(), platform::system_clock());
  EXPECT_EQ(scene.placed(*fs, cancel), "ok");
  EXPECT_EQ(tree_of(scene.tmp / "versions/1"), kStaged);
  // Only files count here, so staging is allowed to keep its directories once the files have
  // moved.
  EXPECT_TRUE(tree_of(scene.tmp / "staging").empty());
  EXPECT_FALSE(fs::exists(scene.tmp / "versions/1/empty")) << "empty staged directories are not recreated";
  EXPECT_TRUE(sf::sync_stage_tree(*scene.destination));
}

TEST(PlaceGeneration, RefusesAStagingTreeWithAnythingButPlainFiles) {
  Scene scene(platform::posix_file_system());
  // The symbolic link and the hard link (whose other name lies outside staging) are the two
  // entries the refusal has to name.
  fs::create_symlink("../top.txt", scene.tmp / "staging/lib/l");
  stage(scene.tmp / "outside", "outside");
  fs::create_hard_link(scene.tmp / "outside", scene.tmp / "staging/h1");
  std::atomic<bool> cancel{false};
  EXPECT_EQ(scene.placed(*sf::real_install_fs(platform::posix_file_system(), platform::system_clock()), cancel),
            "io error: staging contains non-regular entries: h1, lib/l");
  // The refusal comes before any move, so the destination stays empty.
  EXPECT_TRUE(tree_of(scene.tmp / "versions/1").empty()) << "nothing moves";
  // Syncing the same staging tree also refuses, but it names only the hard link it meets.
  auto synced = sf::sync_stage_tree(*scene.staging);
  ASSERT_FALSE(synced);
  EXPECT_EQ(tamctl_test::with_d(synced.error().display(), scene.tmp.path()),
            "io error: stage dir sync failed: refusing to sync past non-regular entry at D/staging/h1");
}

TEST(PlaceGeneration, NamesTheStepThatStoppedIt) {
  const struct {
    const char* label;
    // Each case plants an obstacle in the destination before placement runs.
    void (*prepare)(const TempDir&);
    std::string expected;
  } cases[] = {
      {"a file already placed", [](const TempDir& t) { stage(t / "versions/1/top.txt", "orphan"); },
       "io error: generation place failed: refusing to move onto non-replaceable destination at D/versions/1/top.txt"},
      {"a file where a directory goes", [](const TempDir& t) { stage(t / "versions/1/lib", "file"); },
       "io error: generation dir create failed: refusing non-directory at D/versions/1/lib"},
      {"a link where a directory goes",
       [](const TempDir& t) { fs::create_directory_symlink(t / "staging", t / "versions/1/lib"); },
       "io error: generation dir create failed: refusing non-directory at D/versions/1/lib"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Scene scene(platform::posix_file_system());
    c.prepare(scene.tmp);
    std::atomic<bool> cancel{false};
    EXPECT_EQ(scene.placed(*sf::real_install_fs(platform::posix_file_system(), platform::system_clock()), cancel),
              c.expected);
    // In every case, lib/a.jar must still be staged with its content after the refusal.
    EXPECT_EQ(read_text(scene.tmp / "staging/lib/a.jar"), "jar bytes");
  }
}

// The flag is read before each file: files moved before it was set stay
// moved, the rest stay staged.
TEST(PlaceGeneration, StopsBetweenFilesWhenCancelled) {
  Scene scene(platform::posix_file_system());
  std::atomic<bool> cancel{false};
  sf::InstallFs fs = *sf::real_install_fs(platform::posix_file_system(), platform::system_clock());
  // The original move is copied into the capture, so the wrapper calls the real move and not
  // itself.
  auto move = fs.install_fs_move_within;
  fs.install_fs_move_within = [&, move](const cd::CapDir& a, std::string_view b, const cd::CapDir& c,
                                        std::string_view d) {
    auto moved = move(a, b, c, d);
    // The flag is set only after a move has finished, so the first file moves and the check before
    // the next file stops placement.
    cancel = true;
    return moved;
  };
  EXPECT_EQ(scene.placed(fs, cancel), "operation cancelled: op-7");
  // The flag is still set, so this second placement stops before moving anything more. The exact
  // error value is checked, not only its text.
  auto result = sf::place_generation(fs, *scene.staging, *scene.destination, cancel, "op-7");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CoreError(CoreError::Cancelled{"op-7"}));
  // Only top.txt moved, which shows it was the first file placed; the other two stay staged.
  EXPECT_EQ(tree_of(scene.tmp / "versions/1"), (std::map<std::string, std::string>{{"top.txt", "top"}}));
  EXPECT_EQ(tree_of(scene.tmp / "staging").size(), 2u);
}

// Every operation of a placement, failed and cut by a crash: the failure
// names a placement step, and every staged file is whole in exactly one
// place (after a power loss: in at least one), with nothing else beside it.
TEST(PlaceGeneration, EveryFaultLeavesEachFileWholeInOnePlace) {
  // The clean run's operation count bounds the fault positions tried below, so every operation of
  // a placement is faulted once.
  std::size_t clean_ops = 0;
  {
    platform::FaultFileSystem faulty(platform::posix_file_system());
    Scene scene(faulty);
    std::atomic<bool> cancel{false};
    faulty.reset();
    ASSERT_EQ(scene.placed(*sf::real_install_fs(faulty, platform::system_clock()), cancel), "ok");
    clean_ops = faulty.operation_count();
  }
  const char* const steps[] = {"stage scan failed: ", "generation dir create failed: ", "generation dir open failed: ",
                               "generation place failed: "};
  // A fail returns EIO from one operation. A crash ends with the "simulated crash" text, as the
  // check below expects.
  for (const auto kind : {platform::FaultFileSystem::FaultKind::fail, platform::FaultFileSystem::FaultKind::crash}) {
    for (std::size_t at = 1; at <= clean_ops; ++at) {
      platform::FaultFileSystem faulty(platform::posix_file_system());
      Scene scene(faulty);
      std::atomic<bool> cancel{false};
      faulty.reset();
      faulty.arm({at, kind, EIO});
      const std::string outcome = scene.placed(*sf::real_install_fs(faulty, platform::system_clock()), cancel);
      SCOPED_TRACE(fmt::format("{} at operation {}: {}",
                               kind == platform::FaultFileSystem::FaultKind::crash ? "crash" : "EIO", at, outcome));
      bool named = false;
      for (const char* step : steps) named = named || outcome.starts_with(std::string("io error: ") + step);
      EXPECT_TRUE(named);
      EXPECT_TRUE(outcome.ends_with(": Input/output error") || outcome.ends_with(": simulated crash"));

      // With exactly_once, each file must be whole in one tree and absent from the other. After a
      // power loss, moves that were never synced may come undone, so the file only has to be whole
      // in at least one of the trees.
      const auto check = [&](bool exactly_once) {
        const auto placed = tree_of(scene.tmp / "versions/1");
        const auto staged = tree_of(scene.tmp / "staging");
        // Any name that is not in kStaged, such as a leftover temporary or a partial file, fails
        // here.
        for (const auto& [relative, bytes] : placed) EXPECT_EQ(kStaged.count(relative), 1u) << relative;
        for (const auto& [relative, bytes] : staged) EXPECT_EQ(kStaged.count(relative), 1u) << relative;
        for (const auto& [relative, bytes] : kStaged) {
          const bool here = placed.count(relative) && placed.at(relative) == bytes;
          const bool there = staged.count(relative) && staged.at(relative) == bytes;
          if (exactly_once) {
            EXPECT_NE(here, there) << relative;
            // Counting names as well as whole content catches a partial copy beside a whole one.
            EXPECT_EQ(placed.count(relative) + staged.count(relative), 1u) << relative;
          } else {
            EXPECT_TRUE(here || there) << relative;
          }
        }
      };
      check(true);
      faulty.reset();
      // The fault layer is reset first, and the power loss is simulated on the state left by the
      // faulted run.
      ASSERT_TRUE(faulty.simulate_power_loss());
      check(false);
    }
  }
}

// Placed and synced, the generation survives a power cut whole.
TEST(PlaceGeneration, ASyncedGenerationSurvivesAPowerLoss) {
  platform::FaultFileSystem faulty(platform::posix_file_system());
  Scene scene(faulty);
  std::atomic<bool> cancel{false};
  ASSERT_EQ(scene.placed(*sf::real_install_fs(faulty, platform::system_clock()), cancel), "ok");
  // The destination tree is synced after placement, and that sync is what keeps the moves through
  // the power loss.
  ASSERT_TRUE(sf::sync_stage_tree(*scene.destination));
  ASSERT_TRUE(faulty.simulate_power_loss());
  EXPECT_EQ(tree_of(scene.tmp / "versions/1"), kStaged);

  // Without the sync, the model loses the moves: the check above is not
  // passing by accident.
  platform::FaultFileSystem unsynced(platform::posix_file_system());
  Scene lost(unsynced);
  ASSERT_EQ(lost.placed(*sf::real_install_fs(unsynced, platform::system_clock()), cancel), "ok");
  ASSERT_TRUE(unsynced.simulate_power_loss());
  // The same placement without the sync loses moves in the model, which shows the sync is what the
  // first check depends on.
  EXPECT_NE(tree_of(lost.tmp / "versions/1"), kStaged);
}

}  // namespace

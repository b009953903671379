// Reading the checker's state, the targets it looks after and the
// summaries it reports without fetching.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "checker/checker_state.hpp"
#include "checker/update_summaries.hpp"
#include "checker/update_targets.hpp"
#include "platform/testing/fixed_random.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace checker = launcher_core::checker;
namespace protocol = launcher_core::protocol;
namespace install = launcher_core::install;
using checker::GameChannel;
using protocol::CoreError;
using protocol::RolloutVerdict;

// Creates missing parent folders first; the stream is a temporary, so the text is flushed and the
// file closed when the statement ends.
void write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(MachineRoll, TheUuidReadBigEndianModuloAMillion) {
  // The roll is the sixteen bytes read as one big-endian number, taken modulo a million and
  // divided by a million. The third UUID is one above the second, so its roll wraps from 0.999999
  // to 0.0.
  const struct {
    platform::Uuid uuid;
    double roll;
  } cases[] = {
      {{}, 0.0},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0f, 0x42, 0x3f}, 0.999999},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0f, 0x42, 0x40}, 0.0},
      {{0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07}, 0.344583},  // 2^120 + 7 mod 10^6
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(checker::machine_roll_of(c.uuid), c.roll);
}

TEST(CheckerStateLoad, AMissingFileGivesAFreshStateAndNothingIsWritten) {
  tamctl_test::TempDir dir;
  // Both the state folder itself and a folder that does not exist yet count as missing state.
  for (const std::string& where : {dir.path(), dir / "not-yet"}) {
    // A fresh FixedRandom each round gives the same UUID, so both fresh states share the roll
    // 0.813647.
    platform::FixedRandom random;
    auto state = checker::checker_state_load(platform::posix_file_system(), random, where);
    ASSERT_TRUE(state) << where;
    EXPECT_EQ(state->schema, 1u);
    EXPECT_TRUE(state->channels.empty());
    EXPECT_DOUBLE_EQ(state->machine_roll, 0.813647);  // the version-4 UUID of bytes 0..15
  }
  // Loading a fresh state creates neither the state file nor the missing folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CheckerStateLoad, AStateItCannotUseIsAnIoErrorWithItsReason) {
  tamctl_test::TempDir dir;
  const std::string file = dir / "update-checker.json";
  // The rows show the roll must lie in [0, 1): 1.0 and -0.5 are both refused. A corrupt file names
  // its path, and a link is refused even when its target holds a valid state.
  const struct {
    const char* label;
    std::function<void()> setup;
    std::string message;
  } cases[] = {
      {"not JSON", [&] { write(file, "{nope"); },
       "update-checker state corrupt at " + file + ": key must be a string at line 1 column 2"},
      {"another schema", [&] { write(file, R"({"schema":2,"machine_roll":0.5})"); },
       "update-checker state has unsupported schema 2"},
      {"a roll of one", [&] { write(file, R"({"schema":1,"machine_roll":1.0})"); },
       "update-checker state carries an out-of-range machine roll"},
      {"a negative roll", [&] { write(file, R"({"schema":1,"machine_roll":-0.5})"); },
       "update-checker state carries an out-of-range machine roll"},
      {"a directory in its place", [&] { std::filesystem::create_directory(file); },
       "update-checker state read failed: Is a directory"},
      {"a link in its place",
       [&] {
         write(file + ".target", R"({"schema":1,"machine_roll":0.5})");
         std::filesystem::create_symlink(file + ".target", file);
       },
       "update-checker state read failed: is a symbolic link"},
      {"a FIFO in its place never hangs", [&] { ::mkfifo(file.c_str(), 0600); },
       "update-checker state read failed: not a regular file"},
  };
  for (const auto& c : cases) {
    // remove_all clears the previous row's file, folder, link or FIFO so each setup starts from
    // nothing.
    std::filesystem::remove_all(file);
    c.setup();
    platform::FixedRandom random;
    // A FIFO is refused as not a regular file; the row shows the load returns instead of waiting
    // for a writer.
    auto state = checker::checker_state_load(platform::posix_file_system(), random, dir.path());
    ASSERT_FALSE(state) << c.label;
    // Every refusal is an Io error; comparing display text checks the whole reason string.
    EXPECT_EQ(state.error().display(), CoreError(CoreError::Io{c.message}).display()) << c.label;
  }
}

TEST(UpdateTargets, BuiltInsThenCheckerKeysThenEverySafePairTwoLevelsDown) {
  tamctl_test::TempDir root;
  std::filesystem::create_directories(root / "demo/live");
  std::filesystem::create_directories(root / "launcher-generations/0-1-28");
  std::filesystem::create_directories(root / "Upper/live");
  write(root / "file", "");
  checker::CheckerState state;
  state.channels["quon/beta"] = {};
  state.channels["tamsel/live"] = {};
  state.channels["bad key"] = {};
  // Order: the built-in pairs, then state keys not already among them, then each lowercase folder
  // pair two levels under the root. The duplicate key, the key with a space, the uppercase folder
  // and the plain file are dropped.
  EXPECT_EQ(checker::update_targets_all(platform::posix_file_system(), root.path(), state),
            (std::vector<GameChannel>{{"tamsel", "live"},
                                      {"tamsel", "beta"},
                                      {"quon", "live"},
                                      {"quon", "beta"},
                                      {"demo", "live"},
                                      {"launcher-generations", "0-1-28"}}));
  // A root that does not exist yields the built-ins alone rather than an error.
  EXPECT_EQ(checker::update_targets_all(platform::posix_file_system(), root / "missing", {}),
            checker::builtin_game_channels());
}

TEST(UpdateSummaries, TheVerdictCandidateAndLastCheckComeFromTheSnapshot) {
  const install::InstalledRef active{"aa", 1, 5};
  // An update is offered only for an eligible candidate whose digest differs from the installed
  // one: the same digest aa or a paused verdict gives none. Without a candidate the candidate
  // sequence falls back to the installed 5, or 0 when nothing is installed, and the verdict is
  // up_to_date whatever the snapshot says.
  const struct {
    const char* label;
    std::optional<install::InstalledRef> active;
    checker::ChannelSnapshot snapshot;
    protocol::UpdateSummary summary;
  } cases[] = {
      {"no state, nothing installed",
       std::nullopt,
       {},
       {"g", "c", std::nullopt, "0", false, RolloutVerdict::up_to_date, false, std::nullopt}},
      {"an eligible candidate, nothing installed",
       std::nullopt,
       {.candidate_digest = "bb", .candidate_release_sequence = 7, .last_attempt = 9, .rollout_verdict = "eligible"},
       {"g", "c", std::nullopt, "7", true, RolloutVerdict::eligible, false, 9}},
      {"a newer eligible candidate",
       active,
       {.candidate_digest = "bb", .candidate_release_sequence = 7, .rollout_verdict = "eligible"},
       {"g", "c", "5", "7", true, RolloutVerdict::eligible, true, std::nullopt}},
      {"the installed digest is no update",
       active,
       {.candidate_digest = "aa", .candidate_release_sequence = 7, .rollout_verdict = "eligible"},
       {"g", "c", "5", "7", false, RolloutVerdict::eligible, true, std::nullopt}},
      {"a paused candidate",
       active,
       {.candidate_digest = "bb", .candidate_release_sequence = 7, .rollout_verdict = "paused"},
       {"g", "c", "5", "7", false, RolloutVerdict::paused, true, std::nullopt}},
      {"no candidate: the installed sequence",
       active,
       {.rollout_verdict = "Eligible"},
       {"g", "c", "5", "5", false, RolloutVerdict::up_to_date, true, std::nullopt}},
  };
  for (const auto& c : cases) {
    std::optional<std::uint64_t> last;
    // A last_attempt of 0 stands for never checked, so it maps to no last check.
    if (c.snapshot.last_attempt != 0) last = c.snapshot.last_attempt;
    EXPECT_EQ(checker::update_summary_build({"g", "c"}, c.active, c.snapshot, last), c.summary) << c.label;
  }
  // Nothing is installed under a fresh install root.
  tamctl_test::TempDir root;
  const install::InstallStore store =
      install::install_store_open(root / "installs", platform::posix_file_system(), platform::system_clock());
  std::map<std::string, checker::ChannelSnapshot> channels;
  channels["quon/live"] = {.last_attempt = 4, .rollout_verdict = "check_failed"};
  // Only the second target has a snapshot; the first gets defaults, up_to_date with no last check,
  // while the second carries its check_failed verdict and attempt time 4.
  EXPECT_EQ(checker::update_summaries_for_targets({{"tamsel", "live"}, {"quon", "live"}}, store, channels),
            (std::vector<protocol::UpdateSummary>{
                {"tamsel", "live", std::nullopt, "0", false, RolloutVerdict::up_to_date, false, std::nullopt},
                {"quon", "live", std::nullopt, "0", false, RolloutVerdict::check_failed, false, 4}}));
}

}  // namespace

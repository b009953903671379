/*
 * Checks launch_dirs_prepare against a real temporary root: where it puts the client home, data
 * dir, session file and ack dir, that it makes them private (0700) and reuses them, and that it
 * refuses aliased, non-directory, missing or foreign-owned places before creating anything. Each
 * fixture test gets a fresh root and a layout over the POSIX file system with no client home, so
 * homes fall under profiles/<game>/<profile>/home until a test sets one. The plain tests cover the
 * checks it builds on: case collisions, recovered homes, profile id rules and short ids.
 */
#include "instances/launch_dirs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "instances/instance_ids.hpp"
#include "platform/file_system.hpp"
#include "support/another_user.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::instances {
namespace {

namespace fs = std::filesystem;

// Folds a result into one string so success and failure compare in one EXPECT_EQ; a success reads
// "prepared", which matches no expected message, so an unexpected success shows as a mismatch.
std::string failure_of(const std::expected<LaunchDirs, protocol::CoreError>& result) {
  return result ? std::string("prepared") : result.error().display();
}

// Uses lstat so a link reports its own mode, and masks to the permission, setuid, setgid and
// sticky bits; if lstat fails the zeroed stat gives 0, which fails any 0700 check.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class LaunchDirsTest : public ::testing::Test {
 protected:
  tamctl_test::TempDir root_;
  LaunchDirsRoot layout_{platform::posix_file_system(), root_.path(), std::nullopt};
};

TEST_F(LaunchDirsTest, FirstLaunchCreatesPrivateHomeDataAndAckDirsAndASecondReusesThem) {
  // The second launch finds everything in place and must return the same paths and modes, so
  // preparing can be repeated.
  for (int launch = 0; launch < 2; ++launch) {
    auto dirs = launch_dirs_prepare(layout_, "inst-1", "tamsel", "main", ".tamselzarn");
    ASSERT_TRUE(dirs) << dirs.error().display();
    EXPECT_EQ(dirs->client_home, root_ / "profiles/tamsel/main/home");
    EXPECT_EQ(dirs->client_data_dir, root_ / "profiles/tamsel/main/home/.tamselzarn");
    EXPECT_EQ(dirs->session_file, root_ / "profiles/tamsel/main/home/supervisor.session");
    EXPECT_EQ(dirs->ack_dir, root_ / "instances/inst-1.ack");
    EXPECT_EQ(dirs->working_dir, dirs->client_home);
    // Only the three directories are listed, home first and ack last; the session file is not
    // among them.
    EXPECT_EQ(dirs->launch_dirs, (std::vector<std::string>{dirs->client_home, dirs->client_data_dir, dirs->ack_dir}));
    for (const auto& dir : dirs->launch_dirs) EXPECT_EQ(mode_of(dir), 0700u) << dir;
  }
}

TEST_F(LaunchDirsTest, AliasedOrCollidingHomesAreRefusedBeforeAnythingIsCreated) {
  fs::create_directories(root_ / "elsewhere");
  fs::create_directories(root_ / "profiles/quon");
  // profiles/tamsel points at elsewhere, so creating main there would land in elsewhere/main,
  // which the end of the test checks was not made.
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "profiles/tamsel");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "profiles/quon/linked");
  fs::create_directories(root_ / "profiles/quon/Main");
  std::ofstream(root_ / "profiles/quon/file") << "x";
  const struct {
    const char* game;
    const char* profile;
    std::string expected;
  } cases[] = {
      {"tamsel", "main",
       "conflict: game home " + (root_ / "profiles/tamsel") +
           " is a symlink or junction; refusing aliased mutable home"},
      {"quon", "linked",
       "conflict: profile home " + (root_ / "profiles/quon/linked") +
           " is a symlink or junction; refusing aliased mutable home"},
      {"quon", "file", "io error: dir create failed for " + (root_ / "profiles/quon/file") + ": Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    EXPECT_EQ(failure_of(launch_dirs_prepare(layout_, "inst-2", c.game, c.profile, ".quonzarn")), c.expected);
  }
  EXPECT_FALSE(fs::exists(root_ / "elsewhere/main"));
  // No instances directory means no ack dir was made either: each refusal comes before the ack dir
  // is created.
  EXPECT_FALSE(fs::exists(root_ / "instances"));
}

TEST_F(LaunchDirsTest, ACaseCollisionIsRefusedThroughTheCanonicalName) {
  fs::create_directories(root_ / "profiles/quon/Main");
  // Through alias the home resolves to Main while main was asked for; the names differ only by
  // case, so it is refused even where the file system tells them apart, while the canonical path
  // with its own name passes.
  fs::create_directory_symlink(root_ / "profiles/quon/Main", root_ / "alias");
  EXPECT_EQ(profile_home_no_case_collision(root_ / "alias", "main").error().display(),
            "conflict: profile home " + (root_ / "alias") +
                " resolves to a filesystem-equivalent name; refusing case-insensitive collision");
  EXPECT_TRUE(profile_home_no_case_collision(root_ / "profiles/quon/Main", "Main"));
}

TEST_F(LaunchDirsTest, ClientHomeLayoutUsesTheUsersHome) {
  fs::create_directories(root_ / "user");
  // With a client home set, the data dir sits in it directly, the session file is named session
  // inside the data dir, the working dir is the data dir, and no profiles tree is made.
  layout_.client_home = root_ / "user";
  auto dirs = launch_dirs_prepare(layout_, "inst-3", "quon", "main", ".quonzarn");
  ASSERT_TRUE(dirs) << dirs.error().display();
  EXPECT_EQ(dirs->session_file, root_ / "user/.quonzarn/session");
  EXPECT_EQ(dirs->working_dir, root_ / "user/.quonzarn");
  EXPECT_FALSE(fs::exists(root_ / "profiles"));

  // A missing client home is refused rather than created.
  layout_.client_home = root_ / "missing";
  EXPECT_EQ(failure_of(launch_dirs_prepare(layout_, "inst-3", "quon", "main", ".quonzarn")),
            "io error: client home " + (root_ / "missing") + " is not an existing directory");
}

TEST_F(LaunchDirsTest, AnAckDirAnotherUserOwnsIsRefused) {
  fs::create_directories(root_ / "instances/inst-4.ack");
  // Handing the dir to another user needs privilege, so the test skips when it cannot.
  if (!tamctl_test::give_to_another_user(root_ / "instances/inst-4.ack")) GTEST_SKIP() << "needs root";
  EXPECT_EQ(
      failure_of(launch_dirs_prepare(layout_, "inst-4", "quon", "main", ".quonzarn")),
      "io error: dir secure failed for " + (root_ / "instances/inst-4.ack") + ": owned by user 65534, not by user 0");
}

TEST(RecoveredProfileHome, ChecksWithoutCreating) {
  tamctl_test::TempDir root;
  auto& files = platform::posix_file_system();
  // Only checks: valid ids pass and no profiles directory appears; a game id containing .. is
  // refused as a conflict.
  EXPECT_TRUE(recovered_profile_home(files, root.path(), "quon", "main"));
  EXPECT_FALSE(fs::exists(root / "profiles"));
  EXPECT_EQ(recovered_profile_home(files, root.path(), "../x", "main").error().display(),
            "conflict: recovered game id inadmissible: ../x");
}

TEST(InstanceIds, ProfileIdRulesInOrder) {
  const struct {
    std::string profile;
    const char* expected;
  } cases[] = {
      {"", "invalid argument for 'launch': profile id : is empty"},
      {std::string(65, 'a'), nullptr},
      {"Main", "invalid argument for 'launch': profile id Main: must start with a lowercase ASCII letter or digit"},
      {"a.b",
       "invalid argument for 'launch': profile id a.b: contains invalid characters (lowercase ASCII letters, digits, "
       "'_' and '-' only)"},
      {std::string(64, 'z'), "ok"},
      {"0a_b-c", "ok"},
  };
  for (const auto& c : cases) {
    auto valid = validate_profile_id(c.profile);
    // The over-long case has no fixed message because it quotes the 65-character id; the
    // 64-character id below it passes.
    if (c.expected == nullptr) {
      EXPECT_EQ(valid.error().display(),
                "invalid argument for 'launch': profile id " + c.profile + ": exceeds 64 characters");
    } else if (std::string(c.expected) == "ok") {
      EXPECT_EQ(valid.value(), c.profile);
    } else {
      EXPECT_EQ(valid.error().display(), c.expected);
    }
  }
  EXPECT_EQ(short_id("inst-0123abcd-0000"), "inst-012");
  EXPECT_EQ(short_id("abcde"), "abcde");
  // Counts characters, not bytes: nine two-byte é become eight, sixteen bytes, with no sequence
  // split; shorter ids such as abcde come back unchanged.
  EXPECT_EQ(short_id("ééééééééé"), "éééééééé");
}

}  // namespace
}  // namespace launcher_core::instances

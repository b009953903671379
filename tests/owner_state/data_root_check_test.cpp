// The owner's check of its data root: a missing root is made owner-only, an
// existing one is used only when no one else can write to it, and is never
// chmod-ed either way.
#include "owner_state/data_root_check.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/another_user.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using launcher_core::owner_state::check_data_root;
using launcher_core::protocol::CoreError;

// Sets umask to 0 so that directories get exactly the modes the code or the test asks for, and
// restores the previous umask afterwards.
class DataRootCheck : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(0); }
  void TearDown() override { ::umask(old_umask_); }
  tamctl_test::TempDir tmp_;
  mode_t old_umask_ = 0;
};

TEST_F(DataRootCheck, AMissingRootIsCreatedOwnerOnly) {
  const std::string root = tmp_ / "a/root";
  ASSERT_TRUE(check_data_root(platform::posix_file_system(), root));
  // With umask 0, a plain create would give 0777, so owner_all on the intermediate "a" as well
  // shows that every level the check creates is set owner-only.
  EXPECT_EQ(fs::status(tmp_ / "a").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(root).permissions(), fs::perms::owner_all);
}

TEST_F(DataRootCheck, AnExistingRootIsUsedOnlyWhenNoOneElseMayWriteIt) {
  const std::string root = tmp_ / "root";
  const struct {
    const char* name;
    fs::perms mode;
    // The expected text shows the mode as four octal digits, including the sticky bit.
    std::string error;  // empty: accepted
  } cases[] = {
      {"owner only", fs::perms(0700), ""},
      {"readable by all", fs::perms(0755), ""},
      {"group may write", fs::perms(0770), "refusing data root " + root + ": mode 0770 lets group or others write"},
      {"others may write", fs::perms(0703), "refusing data root " + root + ": mode 0703 lets group or others write"},
      {"anyone may write, sticky", fs::perms(01777),
       "refusing data root " + root + ": mode 1777 lets group or others write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The root is removed and recreated each time, so each case starts from a fresh directory with
    // only its own mode.
    fs::remove_all(root);
    fs::create_directory(root);
    fs::permissions(root, c.mode);
    auto checked = check_data_root(platform::posix_file_system(), root);
    if (c.error.empty()) {
      // 0755 is accepted: group and others may read and search the root but not write to it.
      EXPECT_TRUE(checked) << checked.error().display();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), CoreError(CoreError::Io{c.error}));
    }
    // Never chmod-ed: the mode is the operator's to decide.
    EXPECT_EQ(fs::status(root).permissions(), c.mode);
  }
}

TEST_F(DataRootCheck, ARootOfAnotherUserIsRefused) {
  const std::string root = tmp_ / "root";
  fs::create_directory(root);
  fs::permissions(root, fs::perms(0700));
  // Handing ownership to another user needs privileges the test may not have, so the test is
  // skipped rather than failed in that case.
  if (!tamctl_test::give_to_another_user(root)) GTEST_SKIP() << "cannot give a directory to another user here";
  auto checked = check_data_root(platform::posix_file_system(), root);
  ASSERT_FALSE(checked);
  // The error names the owning uid and the process's effective uid, which is taken from geteuid()
  // at run time.
  EXPECT_EQ(checked.error(),
            CoreError(CoreError::Io{"refusing data root " + root + ": owned by user 65534, not by user " +
                                    std::to_string(::geteuid())}));
}

TEST_F(DataRootCheck, ARootThatCannotBeADirectoryIsAnIoError) {
  std::ofstream(tmp_ / "file") << "";
  // A regular file sits where a parent directory is needed, so creating the root fails. The
  // message ends with the operating system's error text.
  auto checked = check_data_root(platform::posix_file_system(), tmp_ / "file/root");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), CoreError(CoreError::Io{"failed to secure owner directory: Not a directory"}));
}

}  // namespace

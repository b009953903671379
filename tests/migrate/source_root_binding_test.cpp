// The source binding: a source root held as a directory reached without a
// link in or below it, and reads through it that refuse links, hard links
// and special files and stop at their bound.
#include "migrate/source_root_binding.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace migrate = launcher_core::migrate;
using launcher_core::protocol::CoreError;
using migrate::OpenedFilesRecord;
using migrate::SourceAccessPurpose;

// Each bind shares one record of opened files, so a test can check afterwards which files its
// reads actually opened.
class SourceBinding : public ::testing::Test {
 protected:
  std::expected<migrate::SourceRootBinding, CoreError> bind(const std::string& path) {
    return migrate::migration_source_root_bind(platform::posix_file_system(), path, opened_);
  }
  tamctl_test::TempDir dir_;
  std::shared_ptr<OpenedFilesRecord> opened_ = std::make_shared<OpenedFilesRecord>();
};

// The error shows where each path fails. The empty path fails while being made absolute, and "/"
// has no final component. A linked directory and a regular file fail the same component check. A
// missing final directory fails when opened, but a missing parent fails earlier, while the parent
// is canonicalized. So the parent is resolved first and the final name is opened on its own.
TEST_F(SourceBinding, RefusesWhatIsNoDirectoryOfItsOwn) {
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "linked");
  std::ofstream(dir_ / "file") << "";
  const std::string d = dir_.path();
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"", "migration source root unopenable (): cannot make an empty path absolute"},
      {"/", "migration source root has no final component: /"},
      {d + "/linked", "refusing linked or unopenable migration source root at " + d +
                          "/linked: " + "refusing non-directory or reparse-point path component"},
      {d + "/file", "refusing linked or unopenable migration source root at " + d +
                        "/file: " + "refusing non-directory or reparse-point path component"},
      {d + "/absent", "refusing linked or unopenable migration source root at " + d + "/absent: open directory " + d +
                          "/absent: No such file or directory"},
      {d + "/absent/home", "migration source root unopenable (" + d + "/absent/home): canonicalize " + d +
                               "/absent: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto bound = bind(c.path);
    ASSERT_FALSE(bound) << c.path;
    EXPECT_EQ(bound.error(), CoreError(CoreError::Io{c.message})) << c.path;
  }
}

// The parent chain is the user's own arrangement: a home reached through a
// linked parent binds, under its real path.
TEST_F(SourceBinding, ALinkAboveTheRootIsResolvedOnce) {
  // The link sits above the root, so it is resolved like the rest of the parent chain, and the
  // root's reported path holds no link.
  fs::create_directories(dir_ / "real/.tamselopenplay");
  fs::create_directory_symlink(dir_ / "real", dir_ / "via");
  auto bound = bind(dir_ / "via/.tamselopenplay");
  ASSERT_TRUE(bound) << bound.error().display();
  // The expected path starts from the canonical temporary directory, which may itself sit under a
  // link.
  EXPECT_EQ(bound->root->path(), fs::canonical(dir_.path()).string() + "/real/.tamselopenplay");
}

// The home holds one plain file at the top, one nested file, and a set of traps: a symlink and a
// hard link to a file outside, a link back up to the parent, a FIFO, and an 11-byte file that
// exceeds the 10-byte bound.
TEST_F(SourceBinding, ReadsGoThroughTheRootAndAreRecordedOnlyWhenOpened) {
  fs::create_directories(dir_ / "home/Contents/Resources");
  std::ofstream(dir_ / "home/settings.json") << "{}";
  std::ofstream(dir_ / "home/Contents/Resources/settings.json") << "[1]";
  std::ofstream(dir_ / "outside") << "secret";
  fs::create_symlink(dir_ / "outside", dir_ / "home/link.json");
  fs::create_hard_link(dir_ / "outside", dir_ / "home/hard.json");
  fs::create_directory_symlink(dir_.path(), dir_ / "home/up");
  ASSERT_EQ(::mkfifo((dir_ / "home/fifo.json").c_str(), 0600), 0);
  std::ofstream(dir_ / "home/big.json") << std::string(11, 'x');
  auto bound = bind(dir_ / "home");
  ASSERT_TRUE(bound) << bound.error().display();

  EXPECT_EQ(migrate::bound_source_read(*bound, "settings.json", SourceAccessPurpose::launcher_options, 10), "{}");
  EXPECT_EQ(
      migrate::bound_source_read(*bound, "Contents/Resources/settings.json", SourceAccessPurpose::export_file, 10),
      "[1]");
  // A symlink, a second name for a file, a FIFO, a path through a directory link and a missing
  // file are all refused.
  for (const char* refused : {"link.json", "hard.json", "fifo.json", "up/outside", "absent.json"}) {
    auto read = migrate::bound_source_read(*bound, refused, SourceAccessPurpose::artifact, 10);
    EXPECT_FALSE(read) << refused;
  }
  // A missing file is reported as not found, so callers can tell absence apart from a refused
  // path.
  EXPECT_TRUE(migrate::bound_source_read(*bound, "absent.json", SourceAccessPurpose::artifact, 10).error().not_found());
  auto big = migrate::bound_source_read(*bound, "big.json", SourceAccessPurpose::artifact, 10);
  ASSERT_FALSE(big);
  // 11 bytes against a bound of 10 fails as too large, not as a read error.
  EXPECT_TRUE(big.error().too_large());

  const std::string root = bound->root->path();
  // Only files that were opened appear, in order, each with the purpose it was read for. big.json
  // counts although its read failed on size. None of the refused paths reach the record.
  const std::vector<OpenedFilesRecord::Entry> expected{
      {root + "/settings.json", SourceAccessPurpose::launcher_options},
      {root + "/Contents/Resources/settings.json", SourceAccessPurpose::export_file},
      {root + "/big.json", SourceAccessPurpose::artifact},
  };
  EXPECT_EQ(opened_->entries(), expected);
}

}  // namespace

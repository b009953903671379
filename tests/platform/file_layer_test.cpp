/*
 * Tests the Directory handle layer of posix_file_system and the require_private check. It covers
 * bounded reads that refuse links, fifos, directories, oversized files and names with more than
 * one component; classification of entries without following links; exclusive creation with fixed
 * modes; create_directories; and listing, rename, unlink, move_to and link within and between
 * directory handles. The fixture zeroes the umask and opens a handle on a fresh TempDir, and each
 * test then works through that handle and checks the results with std::filesystem.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file_system.hpp"
#include "platform/owner_only.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using tamctl_test::TempDir;

// Opens in binary mode and truncates, so the file holds exactly the given text.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

using tamctl_test::read_text;

// Modes set at creation must not depend on the umask of whoever runs us.
class FileLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // umask is process-wide: it is zeroed before anything is created so asserted modes come from
    // the code under test, and TearDown restores the saved value for later tests.
    old_umask_ = ::umask(0);
    auto opened = platform::posix_file_system().open_directory(tmp_.path());
    ASSERT_TRUE(opened) << opened.error().message();
    // The fixture owns the handle, and every test reaches the temporary directory through it.
    dir_ = std::move(*opened);
  }
  void TearDown() override { ::umask(old_umask_); }

  TempDir tmp_;
  std::unique_ptr<platform::Directory> dir_;
  mode_t old_umask_ = 0;
};

TEST_F(FileLayer, BoundedReadRefusesWhatIsNotAPlainFile) {
  write_text(tmp_ / "target", "secret");
  // With a limit of 16, "exact" sits on the limit and must be read, while "over" is one byte past
  // it and must fail, so the limit is inclusive.
  write_text(tmp_ / "exact", std::string(16, 'x'));
  write_text(tmp_ / "over", std::string(17, 'x'));
  fs::create_symlink(tmp_ / "target", tmp_ / "link");
  // A link to /dev/zero is refused as a link (ELOOP), the same as a link to a plain file.
  fs::create_symlink("/dev/zero", tmp_ / "zero");
  ASSERT_EQ(::mkfifo((tmp_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(tmp_ / "sub");

  const struct {
    const char* name;
    int code;
    std::string message;
  } cases[] = {
      {"link", ELOOP, "open " + (tmp_ / "link") + ": is a symbolic link"},
      {"zero", ELOOP, "open " + (tmp_ / "zero") + ": is a symbolic link"},
      {"fifo", EINVAL, "open " + (tmp_ / "fifo") + ": not a regular file"},
      {"sub", EISDIR, "open " + (tmp_ / "sub") + ": Is a directory"},
      {"over", EFBIG, "read " + (tmp_ / "over") + ": larger than the limit of 16 bytes"},
      {"missing", ENOENT, "open " + (tmp_ / "missing") + ": No such file or directory"},
      {"a/b", EINVAL, "open " + (tmp_ / "a/b") + ": not a single path component"},
      {"..", EINVAL, "open " + (tmp_ / "..") + ": not a single path component"},
  };
  for (const auto& c : cases) {
    auto read = dir_->read_file(c.name, 16);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().code, c.code) << c.name;
    EXPECT_EQ(read.error().message(), c.message);
    // not_found is true only for ENOENT, and for none of the other refusals.
    EXPECT_EQ(read.error().not_found(), c.code == ENOENT) << c.name;
  }
  auto exact = dir_->read_file("exact", 16);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->bytes, std::string(16, 'x'));
  EXPECT_EQ(read_text(tmp_ / "target"), "secret");
}

TEST_F(FileLayer, BoundedReadReportsOwnerAndModeOfTheHandle) {
  write_text(tmp_ / "f", "abc");
  ::chmod((tmp_ / "f").c_str(), 0640);
  auto read = dir_->read_file("f");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, "abc");
  // The mode holds permission bits only (0640, with no file-type bits), and the kind comes from
  // the opened handle.
  EXPECT_EQ(read->info.mode, 0640u);
  EXPECT_EQ(read->info.uid, platform::current_user_id());
  EXPECT_EQ(read->info.kind, EntryKind::regular);
}

TEST_F(FileLayer, ClassifiesEntriesWithoutFollowingLinks) {
  write_text(tmp_ / "plain", "x");
  write_text(tmp_ / "linked", "x");
  // After the hard link both names have a link count of 2, so "linked" is classed as hard_link
  // while "plain", with one name, stays regular.
  fs::create_hard_link(tmp_ / "linked", tmp_ / "linked2");
  fs::create_directory(tmp_ / "dir");
  fs::create_directory_symlink(tmp_ / "dir", tmp_ / "dirlink");
  ASSERT_EQ(::mkfifo((tmp_ / "fifo").c_str(), 0600), 0);

  const struct {
    const char* name;
    EntryKind kind;
  } cases[] = {
      {"plain", EntryKind::regular},   {"linked", EntryKind::hard_link}, {"dir", EntryKind::directory},
      {"dirlink", EntryKind::symlink}, {"fifo", EntryKind::special},
  };
  for (const auto& c : cases) {
    auto info = dir_->stat(c.name);
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->kind, c.kind) << c.name;
  }
  // open_dir refuses a symlink even when it points at a directory.
  auto opened = dir_->open_dir("dirlink");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "open directory " + (tmp_ / "dirlink") + ": is a symbolic link");
}

TEST_F(FileLayer, CreateIsExclusiveNeverFollowsALinkAndSetsTheModeAtOnce) {
  write_text(tmp_ / "target", "keep");
  fs::create_symlink(tmp_ / "target", tmp_ / "link");
  fs::create_symlink(tmp_ / "nowhere", tmp_ / "dangling");

  // An existing file, a link to it and a dangling link all give EEXIST; create never follows a
  // link.
  for (const char* name : {"target", "link", "dangling"}) {
    auto created = dir_->create_file(name);
    ASSERT_FALSE(created) << name;
    EXPECT_EQ(created.error().code, EEXIST) << name;
  }
  EXPECT_EQ(read_text(tmp_ / "target"), "keep");
  // The dangling link's target was not created through it.
  EXPECT_FALSE(fs::exists(tmp_ / "nowhere"));

  auto file = dir_->create_file("new");
  ASSERT_TRUE(file);
  // With the umask at 0, the default mode of a created file is exactly 0600.
  EXPECT_EQ(fs::status(tmp_ / "new").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(platform::write_all(**file, "hello"));
  ASSERT_TRUE((*file)->sync());
  ASSERT_TRUE((*file)->close());
  EXPECT_EQ(read_text(tmp_ / "new"), "hello");

  ASSERT_TRUE(dir_->make_dir("private", platform::kPrivateDirMode));
  EXPECT_EQ(fs::status(tmp_ / "private").permissions(), fs::perms::owner_all);
}

TEST_F(FileLayer, CreateDirectoriesSetsTheModeOnlyOnWhatItCreates) {
  fs::create_directory(tmp_ / "existing");
  fs::permissions(tmp_ / "existing", fs::perms(0755));
  // Returns how many directories it created: "existing" is already there, and a and b are new,
  // giving 2.
  auto created = platform::posix_file_system().create_directories(tmp_ / "existing/a/b", 0700);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(*created, 2u);
  EXPECT_EQ(fs::status(tmp_ / "existing").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(tmp_ / "existing/a").permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(tmp_ / "existing/a/b").permissions(), fs::perms(0700));

  auto again = platform::posix_file_system().create_directories(tmp_ / "existing/a/b", 0700);
  ASSERT_TRUE(again);
  // Nothing is left to create, so the count is 0 and the call is not an error.
  EXPECT_EQ(*again, 0u);

  write_text(tmp_ / "file", "");
  auto blocked = platform::posix_file_system().create_directories(tmp_ / "file/x", 0700);
  ASSERT_FALSE(blocked);
  // The error names the component that blocks the path, here the plain file.
  EXPECT_EQ(blocked.error().message(), "create directory " + (tmp_ / "file") + ": Not a directory");
}

TEST_F(FileLayer, ListsByteWiseSortedAndRenamesAndRemovesWithinTheDirectory) {
  for (const char* name : {"b", "B", "a", "\xc3\xa9", "Z", "a0"}) write_text(tmp_ / name, name);
  auto names = dir_->list();
  ASSERT_TRUE(names);
  // Byte-wise order: 'B' (0x42) and 'Z' (0x5A) come before 'a' (0x61), "a" comes before "a0", and
  // the UTF-8 bytes 0xC3 0xA9 sort after all ASCII.
  EXPECT_EQ(*names, (std::vector<std::string>{"B", "Z", "a", "a0", "b", "\xc3\xa9"}));

  // rename replaces an existing target: b now holds a's content.
  ASSERT_TRUE(dir_->rename("a", "b"));
  EXPECT_EQ(read_text(tmp_ / "b"), "a");
  ASSERT_TRUE(dir_->unlink("b"));
  auto gone = dir_->stat("b");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().not_found());
  // A target with a slash or ".." is refused with EINVAL, keeping renames inside this directory.
  auto bad = dir_->rename("B", "../B");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, EINVAL);

  fs::create_directory(tmp_ / "d");
  ASSERT_TRUE(dir_->remove_dir("d"));
  EXPECT_FALSE(fs::exists(tmp_ / "d"));
  ASSERT_TRUE(dir_->sync());
  auto space = dir_->free_space();
  ASSERT_TRUE(space);
  EXPECT_GT(*space, 0u);
}

TEST_F(FileLayer, OpenedSubdirectoryKeepsWorkingThroughItsHandle) {
  fs::create_directory(tmp_ / "sub");
  auto sub = dir_->open_dir("sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ((*sub)->path(), tmp_ / "sub");
  // Renaming the directory does not redirect the handle.
  fs::rename(tmp_ / "sub", tmp_ / "moved");
  auto file = (*sub)->create_file("f");
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->close());
  EXPECT_TRUE(fs::exists(tmp_ / "moved/f"));
}

TEST_F(FileLayer, MoveToAnotherDirectoryNeverReplacesAndMovesALinkAsALink) {
  fs::create_directory(tmp_ / "aside");
  write_text(tmp_ / "record", "new");
  write_text(tmp_ / "aside/record", "old");
  write_text(tmp_ / "target", "elsewhere");
  fs::create_symlink(tmp_ / "target", tmp_ / "link");
  auto aside = dir_->open_dir("aside");
  ASSERT_TRUE(aside);

  // Overwrite::no refuses an existing destination with EEXIST, and both files keep their content.
  auto clash = dir_->move_to("record", **aside, "record", platform::Overwrite::no);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().code, EEXIST);
  EXPECT_EQ(clash.error().message(), "move " + (tmp_ / "record") + " to " + (tmp_ / "aside/record") + ": File exists");
  EXPECT_EQ(read_text(tmp_ / "aside/record"), "old");
  EXPECT_EQ(read_text(tmp_ / "record"), "new");

  ASSERT_TRUE(dir_->move_to("record", **aside, "record.1", platform::Overwrite::no));
  EXPECT_EQ(read_text(tmp_ / "aside/record.1"), "new");
  EXPECT_FALSE(fs::exists(tmp_ / "record"));

  // The link itself is moved, and its target is left in place and unchanged.
  ASSERT_TRUE(dir_->move_to("link", **aside, "link", platform::Overwrite::no));
  EXPECT_TRUE(fs::is_symlink(tmp_ / "aside/link"));
  EXPECT_EQ(read_text(tmp_ / "target"), "elsewhere");

  // Within one directory, too, an existing name is kept.
  write_text(tmp_ / "a", "a");
  write_text(tmp_ / "b", "b");
  EXPECT_FALSE(dir_->move_to("a", *dir_, "b", platform::Overwrite::no));
  EXPECT_EQ(read_text(tmp_ / "b"), "b");
  // A destination name with ".." is refused with EINVAL even within the same directory.
  EXPECT_EQ(dir_->move_to("a", *dir_, "../c", platform::Overwrite::no).error().code, EINVAL);
}

TEST_F(FileLayer, LinkGivesASecondNameNeverReplacesAndLinksALinkAsTheLink) {
  write_text(tmp_ / "temp", "gate");
  write_text(tmp_ / "taken", "first");
  write_text(tmp_ / "target", "elsewhere");
  fs::create_symlink(tmp_ / "target", tmp_ / "pointer");

  // Both names now refer to one file, so the count is 2 and stat classes the new name as
  // hard_link.
  ASSERT_TRUE(dir_->link("temp", "gate"));
  EXPECT_EQ(read_text(tmp_ / "gate"), "gate");
  EXPECT_EQ(fs::hard_link_count(tmp_ / "temp"), 2u);
  auto info = dir_->stat("gate");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, EntryKind::hard_link);

  const struct {
    const char* from;
    const char* to;
    int code;
    // Each "{}" is replaced in turn by the temporary directory's path, the first for the source
    // and the second for the target.
    const char* message;  // "" when the system's wording is not ours to fix
  } refused[] = {
      {"temp", "taken", EEXIST, "link {}/temp to {}/taken: File exists"},
      {"temp", "pointer", EEXIST, "link {}/temp to {}/pointer: File exists"},
      {"missing", "fresh", ENOENT, "link {}/missing to {}/fresh: No such file or directory"},
      {"temp", "../escape", EINVAL, ""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.to);
    auto linked = dir_->link(c.from, c.to);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().code, c.code);
    // An empty message skips the wording check and leaves only the error code checked.
    if (*c.message) {
      std::string expected = c.message;
      expected.replace(expected.find("{}"), 2, tmp_.path());
      expected.replace(expected.find("{}"), 2, tmp_.path());
      EXPECT_EQ(linked.error().message(), expected);
    }
  }
  EXPECT_EQ(read_text(tmp_ / "taken"), "first");
  // EEXIST maps to the already_exists kind.
  EXPECT_EQ(dir_->link("temp", "taken").error().kind(), platform::IoKind::already_exists);

  // A link is linked as the link: the new name is a link too, and the file
  // it points at keeps its one name.
  ASSERT_TRUE(dir_->link("pointer", "pointer2"));
  EXPECT_TRUE(fs::is_symlink(tmp_ / "pointer2"));
  // The target still has one name, which shows that the link was not followed.
  EXPECT_EQ(fs::hard_link_count(tmp_ / "target"), 1u);
}

TEST(OwnerOnly, RefusesForeignOwnersAndOpenModes) {
  // Modes 0600 and 0700 owned by the current user both pass.
  platform::EntryInfo mine{.mode = 0600, .uid = platform::current_user_id()};
  EXPECT_TRUE(platform::require_private(mine, "read", "/r/x"));
  mine.mode = 0700;
  EXPECT_TRUE(platform::require_private(mine, "read", "/r/x"));

  const struct {
    platform::FileMode mode;
    std::uint32_t uid;
    int code;
    std::string message;
  } cases[] = {
      {0640, platform::current_user_id(), EACCES, "read /r/x: mode 0640 lets group or others read or write"},
      {0602, platform::current_user_id(), EACCES, "read /r/x: mode 0602 lets group or others read or write"},
      {0620, platform::current_user_id(), EACCES, "read /r/x: mode 0620 lets group or others read or write"},
      {0600, platform::current_user_id() + 1, EPERM,
       "read /r/x: owned by user " + std::to_string(platform::current_user_id() + 1) + ", not by user " +
           std::to_string(platform::current_user_id())},
  };
  for (const auto& c : cases) {
    auto checked = platform::require_private({.mode = c.mode, .uid = c.uid}, "read", "/r/x");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, c.code);
    EXPECT_EQ(checked.error().message(), c.message);
  }
}

}  // namespace

// The production install file system, slot by slot, and its atomic
// document write walked through every fault of the file layer.
#include "stored_files/install_fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "cap_dir/cap_bind.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/io_outcome.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace cd = launcher_core::cap_dir;
namespace sf = launcher_core::stored_files;
using Fault = platform::FaultFileSystem::Fault;
using FaultKind = platform::FaultFileSystem::FaultKind;
using tamctl_test::read_text;
using tamctl_test::TempDir;

void put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The names are sorted, so comparisons do not depend on the order the directory lists them in.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string temps_hidden(const std::string& text) {
  // Temporary names end in three dash-separated digit runs. These are masked, so an operation log
  // compares the same on every run.
  static const std::regex temp(R"(\.tmp\.\d+-\d+-\d+)");
  return std::regex_replace(text, temp, ".tmp.P-N-C");
}

class InstallFsSlots : public ::testing::Test {
 protected:
  // Each test gets its own "d", bound through the real layer, with the install file system built
  // over the same layer.
  void SetUp() override {
    fs::create_directory(tmp_ / "d");
    auto bound = cd::cap_bind_path(platform::posix_file_system(), tmp_ / "d");
    ASSERT_TRUE(bound);
    d_.emplace(std::move(*bound));
  }
  template <class T>
  std::string outcome(const platform::IoResult<T>& result) const {
    return result ? "ok" : tamctl_test::shown_failure(result.error(), tmp_.path());
  }

  TempDir tmp_;
  std::optional<cd::CapDir> d_;
  std::shared_ptr<const sf::InstallFs> fs_ =
      sf::real_install_fs(platform::posix_file_system(), platform::system_clock());
};

TEST_F(InstallFsSlots, WriteUnderCreatesTheParentsAndLeavesOnlyTheDocument) {
  EXPECT_EQ(outcome(fs_->install_fs_write_under(*d_, "a/b/doc.json", "one")), "ok");
  EXPECT_EQ(read_text(tmp_ / "d/a/b/doc.json"), "one");
  EXPECT_EQ(names_in(tmp_ / "d/a/b"), std::vector<std::string>{"doc.json"});
  // A second write replaces the document, and the directory still holds only the document, so no
  // temporary is left.
  EXPECT_EQ(outcome(fs_->install_fs_write_under(*d_, "a/b/doc.json", "two")), "ok");
  EXPECT_EQ(read_text(tmp_ / "d/a/b/doc.json"), "two");
  EXPECT_EQ(names_in(tmp_ / "d/a/b"), std::vector<std::string>{"doc.json"});
  // A path ending in a slash and an empty path both leave no document name and are refused.
  EXPECT_EQ(outcome(fs_->install_fs_write_under(*d_, "a/", "x")), "invalid_input: empty document name");
  EXPECT_EQ(outcome(fs_->install_fs_write_under(*d_, "", "x")), "invalid_input: empty document name");
  EXPECT_EQ(outcome(fs_->install_fs_read_under(*d_, "a/b/doc.json", platform::kDefaultReadLimit)), "ok");
  EXPECT_EQ(fs_->install_fs_read_under(*d_, "a/b/doc.json", platform::kDefaultReadLimit).value_or("?"), "two");
}

TEST_F(InstallFsSlots, MoveWithinNeverReplaces) {
  put(tmp_ / "d/staged", "new");
  put(tmp_ / "d/final", "old");
  // The existing destination is refused. The staged file stays where it was, and only the move to
  // a free name succeeds.
  EXPECT_EQ(outcome(fs_->install_fs_move_within(*d_, "staged", *d_, "final")),
            "already_exists: refusing to move onto non-replaceable destination at D/d/final");
  EXPECT_EQ(outcome(fs_->install_fs_move_within(*d_, "staged", *d_, "other")), "ok");
  EXPECT_EQ(read_text(tmp_ / "d/other"), "new");
  EXPECT_EQ(read_text(tmp_ / "d/final"), "old");
  EXPECT_EQ(outcome(fs_->install_fs_sync_under(*d_, "other")), "ok");
}

TEST_F(InstallFsSlots, FreshDirEmptiesWhateverWasThere) {
  fs::create_directories(tmp_ / "d/op/x/y");
  put(tmp_ / "d/op/x/y/f", "f");
  // The directory's nested contents are removed, and the handle it returns names d/op.
  auto fresh = fs_->install_fs_fresh_dir(*d_, "op");
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(names_in(tmp_ / "d/op").empty());
  EXPECT_EQ(tamctl_test::with_d(fresh->path(), tmp_.path()), "D/d/op");
}

// The plain-path slots never follow a link at the last name and never
// create over anything.
TEST_F(InstallFsSlots, PlainPathSlotsRefuseLinksAndExistingEntries) {
  put(tmp_ / "target", "target");
  fs::create_symlink(tmp_ / "target", tmp_ / "link");
  put(tmp_ / "plain", "0123456789");
  fs::create_directory(tmp_ / "other");
  // Each result is computed while the array is built, in declaration order, so the renames and the
  // sync run after the earlier cases, and each rename acts on the file the one before it moved.
  const struct {
    const char* slot;
    std::string got;
    std::string expected;
  } cases[] = {
      {"write_new onto a link", outcome(fs_->install_fs_write_new(tmp_ / "link", "x")),
       "already_exists: create D/link: File exists"},
      {"write_new onto a file", outcome(fs_->install_fs_write_new(tmp_ / "plain", "x")),
       "already_exists: create D/plain: File exists"},
      {"sync_file of a link", outcome(fs_->install_fs_sync_file(tmp_ / "link")),
       "other: open D/link: is a symbolic link"},
      {"read_file of a link", outcome(fs_->install_fs_read_file(tmp_ / "link")),
       "other: open D/link: is a symbolic link"},
      {"read_file", fs_->install_fs_read_file(tmp_ / "plain").value_or("?"), "0123456789"},
      {"rename across directories", outcome(fs_->install_fs_rename(tmp_ / "plain", tmp_ / "other/moved")), "ok"},
      {"sync_dir", outcome(fs_->install_fs_sync_dir(tmp_ / "other/moved")), "ok"},
      {"rename over a link", outcome(fs_->install_fs_rename(tmp_ / "other/moved", tmp_ / "link")), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.slot;
  // Renaming onto the link replaced the link itself, so the file it pointed to is unchanged.
  EXPECT_EQ(read_text(tmp_ / "target"), "target");
  EXPECT_FALSE(fs::is_symlink(tmp_ / "link"));
  EXPECT_EQ(read_text(tmp_ / "link"), "0123456789");
}

// The atomic document write under every fault: the document is the old one
// or the new one, at once and after a power loss, and no temporary file is
// left (after a crash, none survives the power loss).
TEST(DocumentWrite, EveryFaultKeepsTheDocumentWholeAndLeavesNoTemporaryFile) {
  const std::string old_doc = R"({"generation":3})";
  const std::string new_doc = R"({"generation":4,"pending_attempts":[]})";
  std::size_t clean_ops = 0;
  {
    TempDir tmp;
    put(tmp / "activation.json", old_doc);
    platform::FaultFileSystem faulty(platform::posix_file_system());
    auto d = cd::cap_bind_path(faulty, tmp.path());
    ASSERT_TRUE(d);
    faulty.reset();
    ASSERT_TRUE(
        sf::real_install_fs(faulty, platform::system_clock())->install_fs_write_under(*d, "activation.json", new_doc));
    clean_ops = faulty.operation_count();
    const auto ops = faulty.operations();
    EXPECT_EQ(temps_hidden(tamctl_test::with_d(ops.back(), tmp.path())), "fsync dir D") << "the move is made durable";
  }
  const struct {
    const char* label;
    FaultKind kind;
    int code;
  } faults[] = {{"EIO", FaultKind::fail, EIO}, {"ENOSPC", FaultKind::fail, ENOSPC}, {"crash", FaultKind::crash, EIO}};
  for (const auto& f : faults) {
    for (std::size_t at = 1; at <= clean_ops; ++at) {
      TempDir tmp;
      put(tmp / "activation.json", old_doc);
      platform::FaultFileSystem faulty(platform::posix_file_system());
      auto d = cd::cap_bind_path(faulty, tmp.path());
      ASSERT_TRUE(d);
      faulty.reset();
      faulty.arm(Fault{at, f.kind, f.code});
      // Every fault position is tried, including the final directory sync, after which the new
      // document may already be in place even though the write reports failure.
      auto written =
          sf::real_install_fs(faulty, platform::system_clock())->install_fs_write_under(*d, "activation.json", new_doc);
      SCOPED_TRACE(std::string(f.label) + " at operation " + std::to_string(at) + ": " +
                   (written ? "ok" : written.error().message()));
      ASSERT_FALSE(written);
      // After a crash the directory is not checked until the power loss below, because a temporary
      // may still be present at that point.
      if (f.kind != FaultKind::crash) {
        const std::string now = read_text(tmp / "activation.json");
        EXPECT_TRUE(now == old_doc || now == new_doc) << now;
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"activation.json"});
      }
      faulty.reset();
      ASSERT_TRUE(faulty.simulate_power_loss());
      const std::string survived = read_text(tmp / "activation.json");
      EXPECT_TRUE(survived == old_doc || survived == new_doc) << survived;
      // After the power loss exactly one name remains, holding either the old document or the new
      // one.
      EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"activation.json"});
    }
  }
}

}  // namespace

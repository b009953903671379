// Directory::resolve_link: where a link a user made points, for settings
// kept elsewhere. The target's directory is opened as the link's text says
// (links along it followed), the target's name is handed back unexamined.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/file_system.hpp"
#include "platform/link_follow.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tamctl_test::TempDir;

// sub/x and other/x hold different text, so reading a target shows which directory was actually
// opened. dirlink is an absolute symlink to other, and sub_ is the handle links are resolved from.
class LinkTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "sub");
    fs::create_directories(tmp_ / "other");
    std::ofstream(tmp_ / "sub/x") << "in sub";
    std::ofstream(tmp_ / "other/x") << "in other";
    fs::create_directory_symlink(tmp_ / "other", tmp_ / "dirlink");
    auto opened = platform::posix_file_system().open_directory(tmp_ / "sub");
    ASSERT_TRUE(opened);
    sub_ = std::move(*opened);
  }
  TempDir tmp_;
  std::unique_ptr<platform::Directory> sub_;
};

// The expected directory path is the handle's path joined with the link text's directory part,
// with ".." and the link name kept as written rather than canonicalized.
TEST_F(LinkTargets, TheTargetsDirectoryIsOpenedAsTheLinkSays) {
  // A 200-character directory name makes the absolute link text long, for the final check after
  // the loop.
  const std::string long_name = std::string(200, 'n');
  const std::string far = tmp_ / ("other/" + long_name);
  fs::create_directory(far);
  std::ofstream(far + "/x") << "far down";
  const struct {
    const char* text;
    std::string dir_path;
    std::string name;
    std::string content;  // of the target read through the handle; "" when missing
  } cases[] = {
      {"x", tmp_ / "sub", "x", "in sub"},
      {"../other/x", tmp_ / "sub/../other", "x", "in other"},
      {"../dirlink/x", tmp_ / "sub/../dirlink", "x", "in other"},
      {"../other/missing.json", tmp_ / "sub/../other", "missing.json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // create_symlink fails if the name exists, so the previous case's link is removed first;
    // fs::remove on a missing name just returns false.
    fs::remove(tmp_ / "sub/link");
    fs::create_symlink(c.text, tmp_ / "sub/link");
    auto target = sub_->resolve_link("link");
    ASSERT_TRUE(target) << target.error().message();
    EXPECT_EQ(target->dir->path(), c.dir_path);
    EXPECT_EQ(target->name, c.name);
    auto read = target->dir->read_file(target->name);
    // An empty expected content means the target name does not exist. resolve_link still succeeds,
    // and only the read reports not_found.
    if (c.content.empty()) {
      EXPECT_TRUE(!read && read.error().not_found());
    } else {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(read->bytes, c.content);
    }
  }
  // Absolute, with a text longer than a first guess at its length.
  fs::remove(tmp_ / "sub/link");
  fs::create_symlink(far + "/x", tmp_ / "sub/link");
  auto target = sub_->resolve_link("link");
  ASSERT_TRUE(target) << target.error().message();
  // For an absolute link, the directory path is the link text's own directory.
  EXPECT_EQ(target->dir->path(), far);
  EXPECT_EQ(target->name, "x");
  EXPECT_EQ(target->dir->read_file("x")->bytes, "far down");
}

// The refusals fall into three kinds: a plain file is not a link; text that ends in "/", ".", or
// ".." gives no final name; and a directory along the text that is missing or not a directory
// fails when it is opened. Only the missing one counts as not_found.
TEST_F(LinkTargets, WhatNamesNoFileIsRefused) {
  const std::string link = tmp_ / "sub/link";
  const struct {
    const char* text;  // nullptr: "link" is a plain file
    std::string message;
    bool not_found;
  } cases[] = {
      {nullptr, "readlink " + link + ": not a symbolic link", false},
      {"../other/", "readlink " + link + ": the link names no file", false},
      {".", "readlink " + link + ": the link names no file", false},
      {"../other/..", "readlink " + link + ": the link names no file", false},
      {"../gone/x", "open directory " + (tmp_ / "sub/../gone") + ": No such file or directory", true},
      {"../other/x/y", "open directory " + (tmp_ / "sub/../other/x") + ": Not a directory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "a plain file");
    fs::remove(link);
    if (c.text) {
      fs::create_symlink(c.text, link);
    } else {
      std::ofstream(link) << "plain";
    }
    auto target = sub_->resolve_link("link");
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().message(), c.message);
    EXPECT_EQ(target.error().not_found(), c.not_found);
  }
  // A link name that does not exist is not_found.
  auto missing = sub_->resolve_link("missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
  // The argument must itself be one name, so "../x" is refused before anything is read.
  auto bad = sub_->resolve_link("../x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "readlink " + (tmp_ / "sub/../x") + ": not a single path component");
}

// A chain of links followed to what it finally names, each hop through
// `resolve_link`; a loop ends after the bound.
TEST_F(LinkTargets, AChainIsFollowedToItsEnd) {
  // first leads into other; second chains through first; to_dir reaches a directory through two
  // links; dangling points nowhere; loop_a and loop_b point at each other.
  fs::create_symlink("../other/x", tmp_ / "sub/first");
  fs::create_symlink("first", tmp_ / "sub/second");
  fs::create_symlink("../dirlink", tmp_ / "sub/to_dir");
  fs::create_symlink("gone", tmp_ / "sub/dangling");
  fs::create_symlink("loop_b", tmp_ / "sub/loop_a");
  fs::create_symlink("loop_a", tmp_ / "sub/loop_b");
  const struct {
    const char* name;
    std::string shown;  // "<kind> <directory>/<name>" or the failure
  } cases[] = {
      {"x", "file " + (tmp_ / "sub") + " x"},
      {"second", "file " + (tmp_ / "sub/../other") + " x"},
      {"to_dir", "directory " + tmp_.path() + " other"},
      {"dangling", "stat " + (tmp_ / "sub/gone") + ": No such file or directory"},
      {"loop_a", "too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // stat_following_links decides the kind or the failure; follow_links is checked only when the
    // stat succeeded.
    auto info = platform::stat_following_links(*sub_, c.name);
    auto target = platform::follow_links(*sub_, c.name);
    if (!info) {
      EXPECT_EQ(info.error().message(), c.shown);
      continue;
    }
    ASSERT_TRUE(target);
    EXPECT_EQ((info->kind == platform::EntryKind::directory ? "directory " : "file ") + target->dir->path() + " " +
                  target->name,
              c.shown);
  }
}

}  // namespace

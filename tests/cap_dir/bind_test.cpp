/*
 * Tests cap_bind_path, which turns a path into a held directory by opening its components one at a
 * time, and cap_check_binding, which later checks that the path still names that same held
 * directory. Each result is rendered by bound as one comparable string, with the temporary
 * directory written as D. The cases cover lexical handling of dot and dot-dot, links and files met
 * on the way, private creation of missing levels, identity after renames and removals, search-only
 * directories opened as another user, and create_dir_all_walk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "cap_dir/cap_bind.hpp"
#include "cap_dir/cap_walk.hpp"
#include "support/another_user.hpp"
#include "support/io_outcome.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace cd = launcher_core::cap_dir;
namespace fs = std::filesystem;
using tamctl_test::TempDir;

platform::FileSystem& real() { return platform::posix_file_system(); }

// Binds the path on the real file system and renders the outcome: ok with the bound path, or the
// failure text, with the temp directory shown as D in both.
std::string bound(const TempDir& tmp, const std::string& path, cd::CreateMissing create = cd::CreateMissing::no) {
  auto dir = cd::cap_bind_path(real(), path, create);
  if (!dir) return tamctl_test::shown_failure(dir.error(), tmp.path());
  return "ok: " + tamctl_test::with_d(dir->path(), tmp.path());
}

// The path is made absolute lexically first, so a/./b/ binds as a/b. Each component is then opened
// in turn, and a symlink or a regular file anywhere on the way stops the walk with the same
// refusal. An empty path fails before any opening.
TEST(CapBind, BindsTheLexicallyAbsoluteFormAndRefusesLinksOnTheWay) {
  TempDir tmp;
  fs::create_directories(tmp / "a/b");
  fs::create_directory_symlink("a", tmp / "via-link");
  std::ofstream(tmp / "file") << "x";
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {tmp / "a/b", "ok: D/a/b"},
      {tmp / "a/./b/", "ok: D/a/b"},
      {tmp / "missing/../a", "ok: D/a"},  // ".." is taken lexically: "missing" is never looked at
      {"/", "ok: /"},
      {tmp / "via-link/b", "invalid_input: refusing non-directory or reparse-point path component"},
      {tmp / "via-link", "invalid_input: refusing non-directory or reparse-point path component"},
      {tmp / "file", "invalid_input: refusing non-directory or reparse-point path component"},
      {tmp / "a/missing", "not_found: open directory D/a/missing: No such file or directory"},
      {"", "invalid_input: cannot make an empty path absolute"},
  };
  for (const auto& c : cases) EXPECT_EQ(bound(tmp, c.path), c.expected) << c.path;
}

// A relative path is joined to the current directory before the lexical pass, so sub/../sub binds
// as work/sub. The current directory is put back before the result is checked.
TEST(CapBind, ARelativePathBindsAgainstTheCurrentDirectory) {
  TempDir tmp;
  fs::create_directories(tmp / "work/sub");
  const auto before = fs::current_path();
  fs::current_path(tmp / "work");
  const std::string shown = bound(tmp, "sub/../sub");
  fs::current_path(before);
  EXPECT_EQ(shown, "ok: D/work/sub");
}

// The umask is cleared so the modes on disk are exactly the ones requested. Each of the three
// created levels must then be 0700.
TEST(CapBind, CreatesMissingDirectoriesPrivatelyWhenAsked) {
  TempDir tmp;
  const mode_t old_umask = ::umask(0);
  const std::string shown = bound(tmp, tmp / "x/y/z", cd::CreateMissing::yes);
  ::umask(old_umask);
  EXPECT_EQ(shown, "ok: D/x/y/z");
  for (const char* each : {"x", "x/y", "x/y/z"}) {
    EXPECT_EQ(fs::status(tmp / each).permissions(), fs::perms(0700)) << each;
  }
  // A link on the way is not created through.
  fs::create_directory_symlink(tmp / "x", tmp / "l");
  // The link l points at x, but creation refuses to pass through it, so nothing named new appears
  // under x.
  EXPECT_EQ(bound(tmp, tmp / "l/new", cd::CreateMissing::yes),
            "invalid_input: refusing non-directory or reparse-point path component");
  EXPECT_FALSE(fs::exists(tmp / "x/new"));
}

// The held root is proven by identity, not by name: a directory renamed away
// and another made at its path fails the check although the path still
// names a directory; so does a link to the very directory held.
TEST(CapBind, TheBindingCheckFailsOnceThePathNamesAnotherDirectory) {
  const struct {
    const char* label;
    void (*change)(const TempDir&);
    std::string expected;
  } cases[] = {
      {"unchanged", [](const TempDir&) {}, "ok"},
      {"renamed away and recreated",
       [](const TempDir& t) {
         fs::rename(t / "root", t / "moved");
         fs::create_directory(t / "root");
       },
       "invalid_input: held directory no longer names D/root"},
      {"renamed away", [](const TempDir& t) { fs::rename(t / "root", t / "moved"); },
       "invalid_input: held directory no longer names D/root"},
      {"removed", [](const TempDir& t) { fs::remove_all(t / "root"); },
       "invalid_input: held directory no longer names D/root"},
      {"replaced by a link to itself",
       [](const TempDir& t) {
         fs::rename(t / "root", t / "moved");
         fs::create_directory_symlink(t / "moved", t / "root");
       },
       "invalid_input: held directory no longer names D/root"},
      {"a parent renamed and recreated",
       [](const TempDir& t) {
         fs::rename(t / "top", t / "top-moved");
         fs::create_directories(t / "top/inner");
       },
       "ok"},
  };
  // Each case gets a fresh tree, binds root and applies its change before checking the binding. A
  // change to top, which lies outside the held path, leaves the check passing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    fs::create_directory(tmp / "root");
    fs::create_directories(tmp / "top/inner");
    auto held = cd::cap_bind_path(real(), tmp / "root");
    ASSERT_TRUE(held);
    c.change(tmp);
    auto checked = cd::cap_check_binding(*held);
    EXPECT_EQ(checked ? "ok" : tamctl_test::shown_failure(checked.error(), tmp.path()), c.expected);
  }
}

// A directory on the way that the user may pass through but not read is
// opened for search only; the bound directory itself must be readable.
// Run as another user when the tests run as root, who reads everything.
TEST(CapBind, ADirectoryThatMayOnlyBePassedIsOpenedForSearch) {
  // The temp directory and locked are set to 0711 so they can be passed through. For a non-root
  // run, locked drops to 0311, so it can be searched but not listed.
  TempDir tmp;
  fs::create_directories(tmp / "locked/inner");
  fs::permissions(tmp.path(), fs::perms(0711));
  fs::permissions(tmp / "locked", fs::perms(0711));
  fs::permissions(tmp / "locked/inner", fs::perms(0777));
  if (::geteuid() != 0) fs::permissions(tmp / "locked", fs::perms(0311));
  // The binds run in a forked child, so the change of user stays out of the test process. The
  // child reports through its exit code: bit 1 for the inner bind, bit 2 for the locked one, and
  // 90 when switching users failed. Both results go to stderr on a mismatch.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // setgid comes first, because a process that has already given up root can no longer change
    // its group.
    if (::geteuid() == 0 && (::setgid(tamctl_test::kAnotherUser) != 0 || ::setuid(tamctl_test::kAnotherUser) != 0)) {
      ::_exit(90);
    }
    const std::string passed = bound(tmp, tmp / "locked/inner");
    const std::string last = bound(tmp, tmp / "locked");
    int code = 0;
    if (passed != "ok: D/locked/inner") code |= 1;
    if (last != "permission_denied: open directory D/locked: Permission denied") code |= 2;
    if (code != 0) std::fprintf(stderr, "%s\n%s\n", passed.c_str(), last.c_str());
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The parent needs a normal exit with code 0; a crash or a signal fails the WIFEXITED check.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// All missing levels are made, and an existing path succeeds again. When a regular file sits where
// a directory is needed, creation fails on that component with Not a directory.
TEST(CapBind, CreateDirAllWalkMakesEveryMissingAncestor) {
  TempDir tmp;
  ASSERT_TRUE(cd::create_dir_all_walk(real(), tmp / "p/q/r"));
  EXPECT_TRUE(fs::is_directory(tmp / "p/q/r"));
  ASSERT_TRUE(cd::create_dir_all_walk(real(), tmp / "p/q/r"));  // existing: success
  std::ofstream(tmp / "f") << "x";
  auto onto_file = cd::create_dir_all_walk(real(), tmp / "f/g");
  ASSERT_FALSE(onto_file);
  EXPECT_EQ(tamctl_test::shown_failure(onto_file.error(), tmp.path()), "other: create directory D/f: Not a directory");
}

}  // namespace

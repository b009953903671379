// Where a generation's entry point lies, how a running entry point finds
// its generation back, and the decoding of mount table fields.
#include "launcher_generations/launcher_generation_layout.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "launcher_generations/launcher_generation_fixture.hpp"
#include "launcher_generations/mount_field.hpp"
#include "launcher_generations/path_compare.hpp"
#include "support/io_outcome.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace lg = launcher_core::launcher_generations;
using generation_test::shown;
using generation_test::write_file;
using launcher_core::catalog::OsName;

TEST(GenerationEntryPoint, ALinuxGenerationHasExactlyOneOuterAppImage) {
  const struct {
    const char* what;
    std::function<void(const std::string& gen)> make;
    std::string expected;
  } cases[] = {
      {"one AppImage beside the receipt",
       [](const std::string& g) {
         write_file(g + "/tamctl.AppImage", "x");
         // The receipt beside the AppImage is not counted as a second candidate.
         write_file(g + "/build-identity.json", "{}");
       },
       "ok D/gen/tamctl.AppImage"},
      {"a link to a regular file counts",
       [](const std::string& g) {
         // The target lies outside the generation. The link still counts because what it resolves
         // to is a regular file.
         write_file(g + "/../real", "x");
         std::filesystem::create_symlink("../real", g + "/linked.AppImage");
       },
       "ok D/gen/linked.AppImage"},
      {"the extension in lower case does not", [](const std::string& g) { write_file(g + "/tamctl.appimage", "x"); },
       "invalid argument for 'apply_self_update': Linux generation has no outer AppImage at D/gen"},
      {"nor a name that is only the extension", [](const std::string& g) { write_file(g + "/.AppImage", "x"); },
       "invalid argument for 'apply_self_update': Linux generation has no outer AppImage at D/gen"},
      {"nor a directory, a dangling link or a file further down",
       [](const std::string& g) {
         // A directory, a link that resolves to nothing, and a file in a subdirectory: none of
         // them is a regular file at the top.
         std::filesystem::create_directories(g + "/dir.AppImage");
         std::filesystem::create_symlink("gone", g + "/dangling.AppImage");
         write_file(g + "/sub/deep.AppImage", "x");
       },
       "invalid argument for 'apply_self_update': Linux generation has no outer AppImage at D/gen"},
      {"two",
       [](const std::string& g) {
         // Two candidates are an error that reports their count; neither is chosen.
         write_file(g + "/a.AppImage", "x");
         write_file(g + "/b.AppImage", "x");
       },
       "invalid argument for 'apply_self_update': Linux generation has 2 outer AppImages, expected exactly one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tamctl_test::TempDir tmp;
    std::filesystem::create_directories(tmp / "gen");
    c.make(tmp / "gen");
    EXPECT_EQ(shown(lg::generation_entry_point(platform::posix_file_system(), tmp / "gen", OsName::linux), tmp.path()),
              c.expected);
  }
  tamctl_test::TempDir tmp;
  // A missing generation fails when it is read.
  EXPECT_EQ(shown(lg::generation_entry_point(platform::posix_file_system(), tmp / "none", OsName::linux), tmp.path()),
            "io error: generation read failed at D/none: No such file or directory");
}

// Windows and macOS entry points are built from the generation path alone, which is why a path
// that does not exist still yields them.
TEST(GenerationEntryPoint, WindowsAndMacEntryPointsAreJoinedWithoutLooking) {
  EXPECT_EQ(lg::generation_entry_point(platform::posix_file_system(), "/nowhere/g", OsName::windows),
            "/nowhere/g/tamsel-launcher.exe");
  EXPECT_EQ(lg::generation_entry_point(platform::posix_file_system(), "/nowhere/g", OsName::macos),
            "/nowhere/g/Tamsel Games Launcher.app/Contents/MacOS/tamsel-launcher");
}

TEST(GenerationEntryPoint, ARunningEntryPointFindsItsGenerationByItsPathAlone) {
  // Paths are normalised first, so doubled slashes, "." and a trailing slash drop out. A bare name
  // on Windows has an empty parent, shown as "ok ". On macOS the generation lies four levels above
  // the entry point, so "/g/b/c/d/e" gives "/g", and each shorter path fails at the first level
  // that is missing.
  const struct {
    std::string entry;
    OsName os;
    std::string expected;
  } cases[] = {
      {"/data/gen/tamctl.AppImage", OsName::linux, "ok /data/gen"},
      {"/data//gen/./tamctl.AppImage/", OsName::linux, "ok /data/gen"},
      {"/tamctl.AppImage", OsName::linux, "ok /"},
      {"tamctl.AppImage", OsName::windows, "ok "},
      {"/", OsName::linux,
       "invalid argument for 'apply_self_update': upgrade child entry point has no parent directory"},
      {"", OsName::windows,
       "invalid argument for 'apply_self_update': upgrade child entry point has no parent directory"},
      {"/g/Tamsel Games Launcher.app/Contents/MacOS/tamsel-launcher", OsName::macos, "ok /g"},
      // Only the depth counts, not the names of the levels.
      {"/g/b/c/d/e", OsName::macos, "ok /g"},
      {"/b/c/d/e", OsName::macos, "ok /"},
      {"/c/d/e", OsName::macos, "invalid argument for 'apply_self_update': macOS bundle is not inside a generation"},
      {"/d/e", OsName::macos, "invalid argument for 'apply_self_update': macOS entry point is not inside a bundle"},
      {"/e", OsName::macos, "invalid argument for 'apply_self_update': macOS entry point is not inside Contents/MacOS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // No expected string contains "\x01", so nothing is replaced by D and the paths show exactly
    // as returned.
    EXPECT_EQ(shown(lg::generation_dir_from_entry_point(c.entry, c.os), "\x01"), c.expected);
  }
}

// Normalised components are compared, so "/a/bc" is not within "/a/b" even though its text begins
// with it.
TEST(PathCompare, PathsAreComparedByWholeComponents) {
  const struct {
    std::string path;
    std::string dir;
    bool same;
    bool within;
  } cases[] = {
      {"/a//b/./c/", "/a/b/c", true, true}, {"/a/b/c", "/a/b", false, true},
      {"/a/bc", "/a/b", false, false},  // a prefix of the text, not of the components
      {"/a/B", "/a/b", false, false},   // letter case counts
      {"a/b", "/a/b", false, false},    // relative is not absolute
      {"/anything", "/", false, true},      {"./x/y", "./x", false, true},
      {"x/y", "./x", false, false},  // a leading "." names where the path starts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " | " + c.dir);
    EXPECT_EQ(lg::same_path(c.path, c.dir), c.same);
    // "/" contains every absolute path, and a path starting with "./" lies within "./x" only when
    // it too starts with ".".
    EXPECT_EQ(lg::path_within(c.path, c.dir), c.within);
  }
  // Joining adds no second slash, and an empty base gives the bare name.
  EXPECT_EQ(lg::join_path("/a/", "b"), "/a/b");
  EXPECT_EQ(lg::join_path("", "b"), "b");
}

TEST(MountField, OctalEscapesAreDecodedAndAnythingElseKept) {
  // Mount table fields write special characters as a backslash and three octal digits; "\040" is
  // 32, a space. An escape over 255, one with no octal digit, or a lone backslash is kept as text.
  const struct {
    std::string field;
    std::string expected;
  } cases[] = {
      {"a\\040b", "a b"},
      {"tab\\011and\\012line", "tab\tand\nline"},
      {"back\\134slash", "back\\slash"},
      {"a\\777b", "a\\777b"},         // over 255
      {"a\\9", "a\\9"},               // no octal digit
      {"a\\+40b", "a b"},             // a leading plus is allowed
      {"end\\12", "end\n"},           // fewer than three characters at the end
      {"high\\351", "high\xc3\xa9"},  // U+00E9 as UTF-8, not a raw byte
      {"lone\\", "lone\\"},
      {"/tmp/.mount_tamctlAbC", "/tmp/.mount_tamctlAbC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(lg::mount_field_unescape(c.field), c.expected);
  }
}

}  // namespace

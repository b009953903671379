// The default data root and the test for it.
#include "build_info/data_root.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace launcher_core::build_info {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kApp = "tamsel-games-launcher";

// Each test gets a fresh directory made by mkdtemp under the system temp directory, removed with
// its contents afterwards.
class DataRoot : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string, and on
    // success it holds the created path.
    std::string pattern = (fs::temp_directory_path() / "data-root-XXXXXX").native();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_;
};

// The default is the app directory name under the known folder. Without a known folder it is that
// name relative to the current directory.
TEST_F(DataRoot, DefaultIsTheKnownFolderOrTheCurrentDirectory) {
  EXPECT_EQ(default_data_root(kApp, fs::path("/x/share")).native(), "/x/share/tamsel-games-launcher");
  EXPECT_EQ(default_data_root(kApp, std::nullopt).native(), "./tamsel-games-launcher");
}

// An existing root is resolved before comparing. A trailing slash, a dot, a symlink to the root
// and a relative path through the current directory all match, while a different case or the
// parent does not.
TEST_F(DataRoot, AnExistingRootIsComparedInItsResolvedForm) {
  fs::create_directories(base_ / kApp);
  fs::create_symlink(base_ / kApp, base_ / "link");
  auto cwd = fs::current_path();
  // The current directory moves to base_ for the relative case and is restored after the loop,
  // because expectations do not return early.
  fs::current_path(base_);
  const struct {
    fs::path given;
    bool expected;
  } cases[] = {
      {base_ / kApp, true},
      {base_ / "tamsel-games-launcher/", true},
      {base_ / "." / "tamsel-games-launcher", true},
      {base_ / "link", true},                     // resolves to the default root
      {fs::path("tamsel-games-launcher"), true},  // relative, through the current directory
      {base_ / "TAMSEL-GAMES-LAUNCHER", false},
      {base_, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_default_data_root(c.given, kApp, base_), c.expected) << c.given;
  fs::current_path(cwd);
}

// A missing path is compared by components as written. Repeated and trailing separators and inner
// dots are ignored, but x/.. is not collapsed, and case still counts.
TEST_F(DataRoot, AMissingRootIsComparedAsWritten) {
  fs::path missing = base_ / "nowhere";
  const struct {
    fs::path given;
    bool expected;
  } cases[] = {
      {missing / kApp, true},
      {fs::path(missing.native() + "//tamsel-games-launcher/"), true},
      {missing / "./tamsel-games-launcher", true},
      {missing / "Tamsel-Games-Launcher", false},
      {missing / "x/../tamsel-games-launcher", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_default_data_root(c.given, kApp, missing), c.expected) << c.given;
}

// With no known folder there is no default to match, so even the relative form is not the default.
TEST_F(DataRoot, NothingIsTheDefaultWhenTheKnownFolderIsUnknown) {
  EXPECT_FALSE(is_default_data_root(fs::path("./tamsel-games-launcher"), kApp, std::nullopt));
  EXPECT_FALSE(is_default_data_root(base_, kApp, std::nullopt));
}

// A leading ./ is kept as a component, so ./a and a differ, and so do absolute and relative forms.
// A trailing dot is dropped, and a backslash is an ordinary character here.
TEST(PathComponents, IgnoreRepeatedAndTrailingSeparatorsAndInnerDots) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"/a/b", "/a//b/", true}, {"/a/./b", "/a/b", true}, {"./a", "./a", true},    {"./a", "a", false},
      {"a/.", "a", true},       {"/a/b", "a/b", false},   {"/a/B", "/a/b", false}, {"a\\b", "a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path_components(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace launcher_core::build_info

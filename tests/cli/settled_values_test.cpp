// Settling the data root and dev mode, and the owner's arguments.
#include "process/settled_values.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/known_folders.hpp"

namespace tamctl::process {
namespace {

using std::filesystem::path;

// Answers only XDG_DATA_HOME and HOME, every other name unset; the values are captured by copy, so
// the lookup outlives this call's arguments.
platform::EnvironmentLookup env_of(std::optional<std::string> xdg, std::optional<std::string> home) {
  return [=](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "XDG_DATA_HOME") return xdg;
    if (std::string(name) == "HOME") return home;
    return std::nullopt;
  };
}

// A root option is kept unresolved; otherwise XDG_DATA_HOME counts only when absolute and
// nonempty, then HOME with .local/share, and when neither serves, the app name under the current
// directory.
TEST(SettledValues, DataRootFollowsRootOptionThenKnownFolderThenCurrentDirectory) {
  const struct {
    std::optional<path> root_option;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    path expected;
  } cases[] = {
      {path("rel/../x"), "/xdg", "/home/u", path("rel/../x")},  // as given, unresolved
      {std::nullopt, "/xdg", "/home/u", path("/xdg/tamsel-games-launcher")},
      {std::nullopt, "relative-xdg", "/home/u", path("/home/u/.local/share/tamsel-games-launcher")},
      {std::nullopt, "", "/home/u", path("/home/u/.local/share/tamsel-games-launcher")},
      {std::nullopt, std::nullopt, "/home/u", path("/home/u/.local/share/tamsel-games-launcher")},
      {std::nullopt, std::nullopt, "relative-home", path("./tamsel-games-launcher")},
      {std::nullopt, std::nullopt, std::nullopt, path("./tamsel-games-launcher")},
  };
  for (const auto& c : cases) {
    auto env = env_of(c.xdg, c.home);
    // The known folder is passed as a callable so settle_data_root can skip it when a root is
    // given.
    path root =
        settle_data_root(c.root_option, "tamsel-games-launcher", [&] { return platform::local_app_data_dir(env); });
    // Comparing native text rather than paths makes even differences that path equality ignores,
    // such as doubled separators, fail.
    EXPECT_EQ(root.native(), c.expected.native());
  }
}

// The callable would return another root and records that it ran, so this shows both that the
// option won and that the lookup never happened.
TEST(SettledValues, KnownFolderIsNotConsultedWhenRootIsGiven) {
  bool asked = false;
  auto root = settle_data_root(path("D"), "tamsel-games-launcher", [&] {
    asked = true;
    return std::optional<path>("/elsewhere");
  });
  EXPECT_EQ(root, path("D"));
  EXPECT_FALSE(asked);
}

// Only the flag or a variable of exactly "1" turns dev mode on: no trimming, no other spelling,
// and a variable of "0" does not turn the flag off.
TEST(SettledValues, DevModeOnlyForTheFlagOrExactlyOne) {
  const struct {
    bool flag;
    std::optional<std::string> variable;
    DevMode expected;
  } cases[] = {
      {true, std::nullopt, DevMode::on}, {true, "0", DevMode::on},      {false, "1", DevMode::on},
      {false, "true", DevMode::off},     {false, "01", DevMode::off},   {false, " 1", DevMode::off},
      {false, "1 ", DevMode::off},       {false, "", DevMode::off},     {false, std::nullopt, DevMode::off},
      {false, "1\n", DevMode::off},      {false, "\xff", DevMode::off},
  };
  for (const auto& c : cases) {
    // The variable is also read through a callable; an unset one shows as <unset> in failure
    // messages.
    EXPECT_EQ(settle_dev_mode(c.flag, [&] { return c.variable; }), c.expected) << c.variable.value_or("<unset>");
  }
}

TEST(SettledValues, FlagWinsWithoutReadingTheVariable) {
  bool read = false;
  EXPECT_EQ(settle_dev_mode(true,
                            [&] {
                              read = true;
                              return std::optional<std::string>("0");
                            }),
            DevMode::on);
  EXPECT_FALSE(read);
}

// The root is passed as given, relative or holding a space, as one argument after --root; --dev is
// appended only in dev mode, and the third field adds no argument.
TEST(SettledValues, OwnerArgumentsCarryTheRootUnchangedAndDevOnlyInDevMode) {
  SettledValues production{path("rel/root"), DevMode::off, "public"};
  SettledValues dev{path("/abs root"), DevMode::on, "public"};
  EXPECT_EQ(owner_arguments(production), (std::vector<std::string>{"--daemon", "--root", "rel/root"}));
  EXPECT_EQ(owner_arguments(dev), (std::vector<std::string>{"--daemon", "--root", "/abs root", "--dev"}));
}

}  // namespace
}  // namespace tamctl::process

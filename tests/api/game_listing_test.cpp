// Which games and channels the owner shows: the beta visibility rule and
// list_games over fixture data roots.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/channel_visibility.hpp"
#include "api/handler_fixture.hpp"
#include "api/handlers.hpp"

namespace {

using namespace handler_test;
using launcher_core::protocol::CoreError;
using launcher_core::protocol::GameSummary;
using Games = std::vector<GameSummary>;

const GameSummary kTamselLive{"tamsel", "tamsel", {"live"}};
const GameSummary kTamselBoth{"tamsel", "tamsel", {"live", "beta"}};
const GameSummary kQuonLive{"quon", "quon", {"live"}};

TEST(ChannelVisibility, BetaIsShownOnlyInDevModeWithTheMarkerFileOrAnInstalledBetaVersion) {
  const struct {
    const char* label;
    api::DevMode dev;
    std::function<void(const DataRoot&)> setup;
    std::string game, channel;
    bool visible;
  } cases[] = {
      {"live is always visible", api::DevMode::production, [](auto&) {}, "tamsel", "live", true},
      {"any channel but beta is visible", api::DevMode::production, [](auto&) {}, "demo", "nightly", true},
      {"beta without anything", api::DevMode::production, [](auto&) {}, "tamsel", "beta", false},
      {"beta in dev mode", api::DevMode::dev, [](auto&) {}, "tamsel", "beta", true},
      {"beta with an empty marker file", api::DevMode::production, [](auto& r) { r.file("beta-access"); }, "quon",
       "beta", true},
      {"a marker directory does not count", api::DevMode::production, [](auto& r) { r.dir("beta-access"); }, "tamsel",
       "beta", false},
      {"a link to a marker file does not count", api::DevMode::production,
       [](auto& r) {
         r.file("elsewhere");
         std::filesystem::create_symlink(r / "elsewhere", r / "beta-access");
       },
       "tamsel", "beta", false},
      {"an installed beta version", api::DevMode::production, [](auto& r) { r.dir("installs/tamsel/beta/versions/1"); },
       "tamsel", "beta", true},
      {"an empty versions directory", api::DevMode::production, [](auto& r) { r.dir("installs/tamsel/beta/versions"); },
       "tamsel", "beta", false},
      {"another game's beta version", api::DevMode::production, [](auto& r) { r.dir("installs/quon/beta/versions/1"); },
       "tamsel", "beta", false},
      {"manifests alone do not show beta", api::DevMode::production,
       [](auto& r) { r.file("installs/tamsel/beta/manifests/m.json"); }, "tamsel", "beta", false},
      {"a game id that is no safe id never reaches a path", api::DevMode::production,
       [](auto& r) { r.dir("installs/beta/versions/1"); }, "..", "beta", false},
      {"the channel is matched exactly", api::DevMode::production, [](auto&) {}, "tamsel", "Beta", true},
  };
  for (const auto& c : cases) {
    DataRoot root;
    c.setup(root);
    EXPECT_EQ(api::channel_is_visible(*root.context(c.dev), c.game, c.channel), c.visible) << c.label;
  }
}

TEST(ListGames, GamesComeFromTheBuiltInsTheCheckerStateAndTheInstalledChannels) {
  const std::string checker_with = R"({"schema":1,"machine_roll":0.5,"channels":{)";
  const struct {
    const char* label;
    api::DevMode dev;
    std::function<void(const DataRoot&)> setup;
    Games games;
  } cases[] = {
      {"a fresh root", api::DevMode::production, [](auto&) {}, {kTamselLive, kQuonLive}},
      {"dev mode shows beta", api::DevMode::dev, [](auto&) {}, {kTamselBoth, kQuonLive}},
      {"the beta marker file",
       api::DevMode::production,
       [](auto& r) { r.file("beta-access"); },
       {kTamselBoth, kQuonLive}},
      {"a beta-access directory",
       api::DevMode::production,
       [](auto& r) { r.dir("beta-access/x"); },
       {kTamselLive, kQuonLive}},
      {"an installed beta version",
       api::DevMode::production,
       [](auto& r) { r.dir("installs/tamsel/beta/versions/7"); },
       {kTamselBoth, kQuonLive}},
      {"an empty beta versions directory",
       api::DevMode::production,
       [](auto& r) { r.dir("installs/tamsel/beta/versions"); },
       {kTamselLive, kQuonLive}},
      {"a checker entry adds its game",
       api::DevMode::production,
       [&](auto& r) { r.file("update-checker.json", checker_with + R"("demo/live":{}}})"); },
       {kTamselLive, kQuonLive, {"demo", "demo", {"live"}}}},
      {"checker keys that are no pair of safe ids add nothing",
       api::DevMode::production,
       [&](auto& r) { r.file("update-checker.json", checker_with + R"("Demo/live":{},"demolive":{},"a/":{}}})"); },
       {kTamselLive, kQuonLive}},
      {"a checker key splits at its first slash",
       api::DevMode::production,
       [&](auto& r) { r.file("update-checker.json", checker_with + R"("demo/a/b":{}}})"); },
       {kTamselLive, kQuonLive}},
      {"a manifest file adds an installed game",
       api::DevMode::production,
       [](auto& r) { r.file("installs/demo/live/manifests/m.json", "{}"); },
       {kTamselLive, kQuonLive, {"demo", "demo", {"live"}}}},
      {"an installed version adds its channel",
       api::DevMode::production,
       [](auto& r) { r.dir("installs/quon/nightly/versions/3"); },
       {kTamselLive, {"quon", "quon", {"live", "nightly"}}}},
      {"a channel without versions or manifests adds nothing",
       api::DevMode::production,
       [](auto& r) {
         r.dir("installs/demo/live/versions");
         r.dir("installs/demo/live/other/x");
       },
       {kTamselLive, kQuonLive}},
      {"the launcher's generations are never a game",
       api::DevMode::production,
       [](auto& r) { r.dir("installs/launcher-generations/x/versions/1"); },
       {kTamselLive, kQuonLive}},
      {"nor as a key the update checker keeps for their folder",
       api::DevMode::production,
       [&](auto& r) { r.file("update-checker.json", checker_with + R"("launcher-generations/x":{}}})"); },
       {kTamselLive, kQuonLive}},
      {"names that are no safe ids are skipped",
       api::DevMode::production,
       [](auto& r) {
         r.dir("installs/Demo/live/versions/1");
         r.dir("installs/demo/Live/versions/1");
       },
       {kTamselLive, kQuonLive}},
      {"a file where a game directory would be",
       api::DevMode::production,
       [](auto& r) { r.file("installs/demo"); },
       {kTamselLive, kQuonLive}},
      {"an installed beta of a new game is hidden outside dev mode",
       api::DevMode::production,
       [](auto& r) { r.file("installs/demo/beta/manifests/m.json"); },
       {kTamselLive, kQuonLive}},
  };
  for (const auto& c : cases) {
    DataRoot root;
    c.setup(root);
    auto listed = api::handle_list_games(*root.context(c.dev));
    ASSERT_TRUE(listed) << c.label << ": " << listed.error().display();
    EXPECT_EQ(listed->games, c.games) << c.label;
  }
}

// A checker state that cannot be used fails the listing with the checker's
// own error (the snapshot goes on without it instead).
TEST(ListGames, ACheckerStateThatCannotBeUsedFailsTheListing) {
  const struct {
    const char* label;
    std::function<void(const DataRoot&)> setup;
    std::string error;  // after the root's path where the text names it
  } cases[] = {
      {"not JSON", [](auto& r) { r.file("update-checker.json", "{nope"); },
       "update-checker state corrupt at <root>/update-checker.json: "},
      {"another schema", [](auto& r) { r.file("update-checker.json", R"({"schema":2,"machine_roll":0.5})"); },
       "update-checker state has unsupported schema 2"},
      {"a roll out of range", [](auto& r) { r.file("update-checker.json", R"({"schema":1,"machine_roll":1.0})"); },
       "update-checker state carries an out-of-range machine roll"},
      {"a directory in its place", [](auto& r) { r.dir("update-checker.json"); }, "update-checker state read failed: "},
  };
  for (const auto& c : cases) {
    DataRoot root;
    root.dir("installs/demo/live/versions/1");
    c.setup(root);
    auto listed = api::handle_list_games(*root.context());
    ASSERT_FALSE(listed) << c.label;
    ASSERT_TRUE(listed.error().is<CoreError::Io>()) << c.label << ": " << listed.error().display();
    std::string expected = c.error;
    if (auto at = expected.find("<root>"); at != std::string::npos) expected.replace(at, 6, root.path());
    EXPECT_TRUE(listed.error().get_if<CoreError::Io>()->text.starts_with(expected))
        << c.label << ": " << listed.error().display();
  }
}

}  // namespace

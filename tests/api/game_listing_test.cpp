// Which games and channels the owner shows: the beta visibility rule and
// list_games over fixture data roots.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "api/channel_visibility.hpp"
#include "api/handler_fixture.hpp"
#include "api/handlers.hpp"
#include "platform/folder_watch.hpp"
#include "platform/testing/fault_file_system.hpp"

namespace {

using namespace handler_test;
using launcher_core::protocol::CoreError;
using launcher_core::protocol::GameSummary;
using Games = std::vector<GameSummary>;

// Expected listing entries: the channel vectors are compared in order, so wherever a game gains a
// channel the tables expect it after "live", as in {"live", "beta"} or {"live", "nightly"}.
const GameSummary kTamselLive{"tamsel", "tamsel", {"live"}};
// Used wherever beta becomes visible for the built-in game: dev mode, the marker file or an
// installed beta version. The quon built-in only gains beta in the listing when it has its own
// installed beta version, as the last test shows.
const GameSummary kTamselBoth{"tamsel", "tamsel", {"live", "beta"}};
const GameSummary kQuonLive{"quon", "quon", {"live"}};

// Runs each row through channel_is_visible: production mode hides only the exact channel "beta",
// so "Beta" and "nightly" stay visible, while beta is shown for dev mode, a regular marker file,
// or a non-empty versions folder of that same game's beta channel.
TEST(ChannelVisibility, BetaIsShownOnlyInDevModeWithTheMarkerFileOrAnInstalledBetaVersion) {
  const struct {
    const char* label;
    api::DevMode dev;
    // Shapes the fresh data root before the context is built, so what the row creates is already
    // on disk at the first read.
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
         // The marker is a symbolic link to a regular file, and the row expects beta hidden, so a
         // link to a file does not count as the marker.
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
  // Each row gets its own temporary root, so files made by one row's setup never show in another
  // row's answer.
  for (const auto& c : cases) {
    DataRoot root;
    c.setup(root);
    EXPECT_EQ(api::channel_is_visible(*root.context(c.dev), c.game, c.channel), c.visible) << c.label;
  }
}

// Lists the built-ins first (tamsel, then quon), then any game added by the checker's channel keys
// or by an installed channel that has a version or a manifest, each with its visible channels.
TEST(ListGames, GamesComeFromTheBuiltInsTheCheckerStateAndTheInstalledChannels) {
  // An unterminated prefix of a schema-1 checker state: a row appends its channel entries and
  // closes both objects, e.g. `"demo/live":{}}}` closes the entry, then "channels", then the root.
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
         // An empty versions folder and an unrelated subfolder: neither counts as an installed
         // channel.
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
         // An upper-case game name, then an upper-case channel name under a valid game: both rows
         // expect nothing added, so such names are skipped, not reported.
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
  // A fresh root per row; the context is built after setup, so nothing is kept between rows.
  for (const auto& c : cases) {
    DataRoot root;
    c.setup(root);
    auto listed = api::handle_list_games(*root.context(c.dev));
    // ASSERT, so a failed listing stops the row with the handler's error text instead of comparing
    // an empty answer.
    ASSERT_TRUE(listed) << c.label << ": " << listed.error().display();
    EXPECT_EQ(listed->games, c.games) << c.label;
  }
}

// A checker state that cannot be used fails the listing with the checker's
// own error (the snapshot goes on without it instead).
TEST(ListGames, ACheckerStateThatCannotBeUsedFailsTheListing) {
  // Each row leaves the checker state unusable in a different way; the listing must fail with an
  // Io error whose text starts with the row's prefix.
  const struct {
    const char* label;
    std::function<void(const DataRoot&)> setup;
    // A prefix only: what follows, such as the parser's or the system's detail, is not fixed by
    // the table.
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
    // A valid installed game is present, so the failure is not an empty answer: the whole listing
    // fails rather than showing what could be read.
    root.dir("installs/demo/live/versions/1");
    c.setup(root);
    auto listed = api::handle_list_games(*root.context());
    ASSERT_FALSE(listed) << c.label;
    ASSERT_TRUE(listed.error().is<CoreError::Io>()) << c.label << ": " << listed.error().display();
    std::string expected = c.error;
    // 6 is the length of "<root>", e.g. "<root>/update-checker.json" becomes the temporary root's
    // path followed by "/update-checker.json".
    if (auto at = expected.find("<root>"); at != std::string::npos) expected.replace(at, 6, root.path());
    EXPECT_TRUE(listed.error().get_if<CoreError::Io>()->text.starts_with(expected))
        << c.label << ": " << listed.error().display();
  }
}

// The owner keeps its list between requests while the folders it read
// stay as they were: a request then reads nothing, and any change made
// before a request is in that request's answer.
class KeptGameList {
 public:
  // A context as the owner's, over `files`, watching with `watcher`.
  std::shared_ptr<api::CommandContext> context(platform::FileSystem& files,
                                               platform::FolderWatcher watcher = platform::watch_folder) const {
    // Real services except the file system, which is the caller's, so a FaultFileSystem can count
    // and fail reads; HTTP comes from the real API services.
    api::Services services{tamctl_test::real_services_with({.files = &files}), tamctl_test::real_api_services().http};
    // Same root and shared owner state as DataRoot::context, so only the file system and the
    // watcher differ from what the owner builds.
    auto config = api::ContextConfig::for_owner(root.path(), api::DevMode::production, root.state(), services);
    config.watch_folder = std::move(watcher);
    return api::CommandContext::create(std::move(config));
  }
  // What a context that keeps nothing lists now.
  Games fresh() const {
    // DataRoot::context builds a separate context for each call, so this reads the disk anew and
    // serves as the baseline a kept list must match.
    auto listed = api::handle_list_games(*root.context());
    return listed ? listed->games : Games{};
  }

  DataRoot root;
};

TEST(KeptGameList, EveryChangeOfWhatTheListIsReadFromIsInTheNextAnswer) {
  const std::string checker = R"({"schema":1,"machine_roll":0.5,"channels":{)";
  const struct {
    const char* label;
    // before builds what the first answer sees; change alters it between the first and second
    // request on the same context.
    std::function<void(const DataRoot&)> before, change;
  } cases[] = {
      {"a version of a new game installed", [](auto&) {}, [](auto& r) { r.dir("installs/demo/live/versions/1"); }},
      {"the only version removed", [](auto& r) { r.dir("installs/demo/live/versions/1"); },
       [](auto& r) { std::filesystem::remove(r / "installs/demo/live/versions/1"); }},
      {"a manifest beside an empty versions folder", [](auto& r) { r.dir("installs/demo/live/versions"); },
       [](auto& r) { r.file("installs/demo/live/manifests/m.json"); }},
      {"a channel renamed to a name that is no safe id", [](auto& r) { r.dir("installs/demo/live/versions/1"); },
       [](auto& r) { std::filesystem::rename(r / "installs/demo/live", r / "installs/demo/Live"); }},
      {"a game folder replaced by a file", [](auto& r) { r.dir("installs/demo/live/versions/1"); },
       [](auto& r) {
         // The whole game folder is removed before the file is made, since the file cannot be
         // created where a directory still stands.
         std::filesystem::remove_all(r / "installs/demo");
         r.file("installs/demo");
       }},
      {"the installs folder created", [](auto&) {}, [](auto& r) { r.dir("installs/demo/live/manifests/m"); }},
      {"the beta marker created", [](auto&) {}, [](auto& r) { r.file("beta-access"); }},
      {"a beta version installed", [](auto& r) { r.dir("installs/tamsel/beta/versions"); },
       [](auto& r) { r.dir("installs/tamsel/beta/versions/2"); }},
      {"the checker's state rewritten in place", [&](auto& r) { r.file("update-checker.json", checker + "}}"); },
       [&](auto& r) { r.file("update-checker.json", checker + R"("demo/live":{}}})"); }},
      {"the checker's state replaced", [](auto&) {},
       [&](auto& r) {
         // Written beside the state and renamed over it, so the file is replaced by another one
         // rather than rewritten in place as in the row above.
         r.file("next.json", checker + R"("demo/live":{}}})");
         std::filesystem::rename(r / "next.json", r / "update-checker.json");
       }},
  };
  for (const auto& c : cases) {
    KeptGameList kept;
    c.before(kept.root);
    auto files = platform::system_services();
    // The default watcher over the real file system, as the owner runs it.
    auto context = kept.context(files.files);
    auto first = api::handle_list_games(*context);
    ASSERT_TRUE(first) << c.label;
    c.change(kept.root);
    auto second = api::handle_list_games(*context);
    ASSERT_TRUE(second) << c.label;
    // Checks that each row's change really alters the answer, so a stale kept list could not pass
    // by coincidence.
    EXPECT_NE(second->games, first->games) << c.label << ": the change shows in the list";
    // The kept context must answer exactly what a context that keeps nothing reads now.
    EXPECT_EQ(second->games, kept.fresh()) << c.label;
  }
}

TEST(KeptGameList, NothingIsReadAgainUntilAChangeAndAListingThatCouldNotBeWatchedOrReadIsNotKept) {
  // Every watch request fails with ENOSPC, so this context never has a watch for what it read.
  auto refuse = [](const std::string& folder) -> platform::IoResult<std::unique_ptr<platform::FolderWatch>> {
    return std::unexpected(platform::io_error(ENOSPC, "inotify_add_watch", folder));
  };
  const struct {
    const char* label;
    platform::FolderWatcher watcher;
    // Empty means no fault; otherwise "<root>" is replaced below and every matching operation
    // fails with EIO.
    std::string failing;  // an operation failing with EIO, after the root's path
    bool kept;
  } cases[] = {
      {"watched and read", platform::watch_folder, "", true},
      {"no watch to be had", refuse, "", false},
      {"a game folder that could not be listed", platform::watch_folder, "list <root>/installs/demo", false},
  };
  for (const auto& c : cases) {
    KeptGameList kept;
    kept.root.dir("installs/demo/live/versions/1");
    auto real = platform::system_services();
    // Wraps the real file system: counts every operation and injects the configured failures.
    platform::FaultFileSystem layer(real.files);
    if (!c.failing.empty()) {
      std::string failing = c.failing;
      failing.replace(failing.find("<root>"), 6, kept.root.path());
      layer.fail_always(failing, EIO);
    }
    auto context = kept.context(layer, c.watcher);
    // The listing succeeds even when a game folder cannot be listed; that game is just left out,
    // as the expected answer below shows.
    ASSERT_TRUE(api::handle_list_games(*context)) << c.label;
    const std::size_t read = layer.operation_count();
    // Proves the layer is on the read path, so an unchanged count below really means nothing was
    // read.
    ASSERT_GT(read, 0u) << c.label;
    ASSERT_TRUE(api::handle_list_games(*context)) << c.label;
    // Kept exactly when the second listing did no file operation at all.
    EXPECT_EQ(layer.operation_count() == read, c.kept) << c.label;
    // Kept or not, a change is in the next answer.
    kept.root.dir("installs/quon/beta/versions/1");
    kept.root.file("beta-access");
    auto changed = api::handle_list_games(*context);
    ASSERT_TRUE(changed) << c.label;
    Games want{kTamselBoth, {"quon", "quon", {"live", "beta"}}};
    // The failing row keeps failing (fail_always), so demo stays missing: its answer is tamsel and
    // quon, each with live and beta.
    if (c.failing.empty()) want.push_back({"demo", "demo", {"live"}});
    EXPECT_EQ(changed->games, want) << c.label;
  }
}

}  // namespace

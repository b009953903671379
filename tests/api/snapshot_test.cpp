// The snapshot: one moment of the owner state, and the update summaries
// of the visible channels from files.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/handler_fixture.hpp"
#include "api/handlers.hpp"
#include "json/json.hpp"
#include "support/real_api_services.hpp"

namespace {

using namespace handler_test;
namespace protocol = launcher_core::protocol;
namespace json = launcher_core::json;
using protocol::RolloutVerdict;
using protocol::UpdateSummary;

// Builds the summary of a channel that has no checker entry. "0" is the candidate sequence text
// when none is known: a checker entry with sequence 7 gives "7", and the fifth field becomes true.
// The last field, the last attempt, stays nullopt until a checker entry supplies one (1700000000
// below).
UpdateSummary fresh(std::string game, std::string channel) {
  return UpdateSummary{std::move(game), std::move(channel),         std::nullopt, "0",
                       false,           RolloutVerdict::up_to_date, false,        std::nullopt};
}

// A default context on an empty root lists only the built-in tamsel/live and quon/live, in that
// order. tamsel/beta appears only in dev mode, as the next test shows.
TEST(Snapshot, AFreshOwnerAnswersItsEpochCursorZeroAndTheVisibleBuiltInChannels) {
  DataRoot root;
  auto snapshot = api::handle_snapshot(*root.context());
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->epoch, kEpoch);
  EXPECT_EQ(snapshot->cursor, 0u);
  EXPECT_TRUE(snapshot->games.empty());
  EXPECT_TRUE(snapshot->news.empty());
  EXPECT_TRUE(snapshot->instances.empty());
  EXPECT_TRUE(snapshot->recovery_barrier.empty());
  EXPECT_EQ(snapshot->settings, protocol::LauncherSettings{});
  EXPECT_EQ(snapshot->updates, (std::vector{fresh("tamsel", "live"), fresh("quon", "live")}));
}

TEST(Snapshot, TheUpdatesListTheVisibleGamesOnly) {
  // This is the opening of an update-checker.json document; each case closes it with its own
  // channel entries and braces.
  const std::string checker_with = R"({"schema":1,"machine_roll":0.25,"channels":{)";
  const struct {
    const char* label;
    api::DevMode dev;
    std::function<void(const DataRoot&)> setup;
    std::vector<UpdateSummary> updates;
  } cases[] = {
      {"dev mode shows beta",
       api::DevMode::dev,
       [](auto&) {},
       {fresh("tamsel", "live"), fresh("tamsel", "beta"), fresh("quon", "live")}},
      {"a corrupt checker state counts as empty",
       api::DevMode::production,
       [](auto& r) { r.file("update-checker.json", "[1,"); },
       {fresh("tamsel", "live"), fresh("quon", "live")}},
      // every update target, unlike the games of list_games: the
      // launcher's own generations and channel directories with nothing
      // installed in them count
      {"the launcher's generations are a target",
       api::DevMode::production,
       [](auto& r) { r.file("installs/launcher-generations/b0a1c2d3/build-identity.json", "{}"); },
       {fresh("tamsel", "live"), fresh("quon", "live"), fresh("launcher-generations", "b0a1c2d3")}},
      {"a channel directory that holds no versions or manifests is a target",
       api::DevMode::production,
       [](auto& r) { r.dir("installs/demo/live/logs/x"); },
       {fresh("tamsel", "live"), fresh("quon", "live"), fresh("demo", "live")}},
      {"an empty channel directory is a target",
       api::DevMode::production,
       [](auto& r) { r.dir("installs/demo/dev"); },
       {fresh("tamsel", "live"), fresh("quon", "live"), fresh("demo", "dev")}},
      {"names that are no safe id are no target",
       api::DevMode::production,
       [](auto& r) {
         // One upper-case letter, in either the game or the channel, rules the pair out.
         r.dir("installs/Demo/live");
         r.dir("installs/demo/Live");
       },
       {fresh("tamsel", "live"), fresh("quon", "live")}},
      {"an installed channel",
       api::DevMode::production,
       [](auto& r) { r.dir("installs/demo/live/versions/1"); },
       {fresh("tamsel", "live"), fresh("quon", "live"), fresh("demo", "live")}},
      {"a checker entry gives its verdict, candidate and last attempt",
       api::DevMode::production,
       [&](auto& r) {
         // quon/live takes the entry's sequence 7 as "7", the eligible verdict and the last
         // attempt. tamsel/live has no entry and stays fresh.
         r.file("update-checker.json", checker_with +
                                           R"("quon/live":{"candidate_digest":"ab","candidate_release_sequence":7,)"
                                           R"("last_attempt":1700000000,"rollout_verdict":"eligible"}}})");
       },
       {fresh("tamsel", "live"),
        {"quon", "live", std::nullopt, "7", true, RolloutVerdict::eligible, false, 1700000000}}},
      {"an unknown verdict word reads as up to date",
       api::DevMode::production,
       [&](auto& r) { r.file("update-checker.json", checker_with + R"("quon/live":{"rollout_verdict":"odd"}}})"); },
       {fresh("tamsel", "live"), fresh("quon", "live")}},
  };
  // Each case gets a new root, so files from one setup never reach another case.
  for (const auto& c : cases) {
    DataRoot root;
    c.setup(root);
    EXPECT_EQ(api::handle_snapshot(*root.context(c.dev))->updates, c.updates) << c.label;
  }
}

TEST(Snapshot, TheOwnerStateIsCopiedInOneHold) {
  DataRoot root;
  auto context = root.context();
  {
    auto state = root.state()->lock();
    // Three published events move the cursor to 3, which the snapshot reports.
    for (int i = 0; i < 3; ++i) state->publish_event(protocol::CoreEvent::SettingsChanged{{"poll_minutes"}});
    state->settings.poll_minutes = 45;
    state->add_recovery_barrier("journal pending");
    launcher_core::instances::InstanceRecord record;
    record.instance_id = "inst-1";
    record.game = "tamsel";
    record.channel = "live";
    record.profile = "main";
    record.pid = 77;
    record.status = "running";
    record.version_digest = "d";
    // One live instance is added, keyed by its id.
    state->live_instances.emplace("inst-1", record);
  }
  // The snapshot never reads settings.json: the owner state holds them.
  root.file("settings.json", "not settings");
  // The snapshot is taken after the state lock is released; cursor, settings, barrier and
  // instances must all come from that single state.
  auto snapshot = api::handle_snapshot(*context);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->cursor, 3u);
  EXPECT_EQ(snapshot->settings.poll_minutes, 45u);
  EXPECT_EQ(snapshot->recovery_barrier, std::vector<std::string>{"journal pending"});
  ASSERT_EQ(snapshot->instances.size(), 1u);
  std::string written;
  // The instance is serialized with exactly these seven fields, in this order.
  json::write_text(written, snapshot->instances[0]);
  EXPECT_EQ(written, R"({"instance_id":"inst-1","game":"tamsel","channel":"live","profile":"main","pid":77,)"
                     R"("status":"running","version_digest":"d"})");
}

// A context created without a data root has no owner state. The handler still succeeds, with an
// all-default response rather than an error.
TEST(Snapshot, WithoutAnOwnerStateTheAnswerIsTheDefaultSnapshot) {
  auto context = api::CommandContext::create({tamctl_test::real_api_services()});
  EXPECT_EQ(*api::handle_snapshot(*context), protocol::SnapshotResponse{});
}

}  // namespace

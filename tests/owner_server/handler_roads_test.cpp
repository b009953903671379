// The first real handlers through the owner's real connections: settings
// read, changed and announced, the games and snapshot of fixture roots,
// and launches handed to the supervisor.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "instances/supervisor_interface.hpp"
#include "owner_server/raw_client.hpp"
#include "owner_server/replies.hpp"
#include "owner_server/test_owner.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace owner_test;
namespace api = launcher_core::api;
namespace protocol = launcher_core::protocol;
namespace instances = launcher_core::instances;

// The settings of a fresh root, as get_settings returns them in compact text.
constexpr std::string_view kDefaults =
    R"({"schema_version":1,"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true,)"
    R"("rollout_enrollment":"stable","per_game":{}})";
// The defaults with only poll_minutes changed to 45.
constexpr std::string_view kPolledEvery45 =
    R"({"schema_version":1,"poll_minutes":45,"download_bandwidth_limit_kbps":0,"tray_on_close":true,)"
    R"("rollout_enrollment":"stable","per_game":{}})";

// Cuts the closing brace off the settings text and appends an updated_keys member. For example,
// {"a":1} with ["a"] gives {"a":1,"updated_keys":["a"]}. The settings text must be non-empty and
// end in a brace.
std::string with_updated_keys(std::string_view settings, std::string_view keys) {
  std::string out(settings.substr(0, settings.size() - 1));
  return out + R"(,"updated_keys":)" + std::string(keys) + "}";
}

// The whole snapshot reply for a root with no instances or news. Only the settings, the updates
// and the cursor vary, and the games list is always empty here.
std::string snapshot_answer(std::uint64_t cursor, std::string_view settings, std::string_view updates) {
  return success_line(no_op, R"({"games":[],"instances":[],"updates":)" + std::string(updates) + R"(,"settings":)" +
                                 std::string(settings) + R"(,"news":[],"epoch":")" + std::string(kEpoch) +
                                 R"(","cursor":)" + std::to_string(cursor) + R"(,"recovery_barrier":[]})");
}

// One update entry for a channel with nothing installed. Its candidate is "0", with no update and
// verdict up_to_date.
std::string fresh_update(std::string_view game, std::string_view channel) {
  return R"({"game":")" + std::string(game) + R"(","channel":")" + std::string(channel) +
         R"(","current_version":null,"candidate_version":"0","has_update":false,"rollout_verdict":"up_to_date"})";
}

// What a fresh root reports as updates: the live channel of the two built-in games, in this order.
const std::string kBuiltInUpdates = "[" + fresh_update("tamsel", "live") + "," + fresh_update("quon", "live") + "]";

TEST(SettingsRoad, ReadChangedAnnouncedAndSeenByTheNextSnapshot) {
  tamctl_test::TempDir root;
  TestOwnerOptions options;
  options.data_root = root.path();
  TestOwner owner(std::move(options));
  RawClient watcher(owner.port());
  watcher.handshake();
  // The watcher subscribes before any change so that it receives the SettingsChanged event raised
  // by set_settings.
  ASSERT_NE(watcher.request("subscribe", "{}").find(R"("subscribed":true)"), std::string::npos);

  RawClient client(owner.port());
  client.handshake();
  EXPECT_EQ(client.request("get_settings"), success_line(no_op, kDefaults));
  // Before any event the snapshot's cursor is 0, and after the one settings change it is 1.
  EXPECT_EQ(client.request("snapshot"), snapshot_answer(0, kDefaults, kBuiltInUpdates));
  // set_settings answers with the whole resulting settings plus the keys it changed.
  EXPECT_EQ(client.request("set_settings", R"({"poll_minutes":45})"),
            success_line(no_op, with_updated_keys(kPolledEvery45, R"(["poll_minutes"])")));
  EXPECT_EQ(client.request("get_settings"), success_line(no_op, kPolledEvery45));
  EXPECT_EQ(client.request("snapshot"), snapshot_answer(1, kPolledEvery45, kBuiltInUpdates));

  // The event was queued during set_settings, so the watcher's read finds it already waiting.
  const std::string event = watcher.read_line();
  // The line sent to the subscriber is the same text the owner state retains as its last event.
  EXPECT_EQ(event, owner.state().lock()->events().retained().back()->line);
  EXPECT_NE(event.find(R"("sequence":1,)"), std::string::npos) << event;
  EXPECT_NE(event.find(R"({"type":"SettingsChanged","data":{"updated_keys":["poll_minutes"]}})"), std::string::npos)
      << event;
  // An empty patch changes nothing and announces nothing.
  EXPECT_EQ(client.request("set_settings", "{}"), success_line(no_op, with_updated_keys(kPolledEvery45, "[]")));
  // The sequence is still 1, which shows the empty patch raised no event.
  EXPECT_EQ(owner.state().lock()->last_sequence(), 1u);
}

TEST(GamesRoad, ListGamesAndSnapshotOnFixtureRoots) {
  // Each case builds a fixture root and checks list_games and snapshot. A beta-access file, not a
  // directory, adds the beta channel to tamsel. Dev mode adds beta too, and turns the launcher
  // generations into an update target but no game. An installed game is listed third with its
  // channel.
  const struct {
    const char* label;
    api::DevMode dev;
    std::vector<std::string> dirs;   // created under the root
    std::vector<std::string> files;  // created empty under the root
    // Each games text ends with the brace that closes the reply object, whose opening is prepended
    // when the reply is checked.
    std::string games;
    std::string updates;
  } cases[] = {
      {"a fresh root",
       api::DevMode::production,
       {},
       {},
       std::string(kBuiltInGames).substr(9, std::string::npos),
       kBuiltInUpdates},
      {"the beta marker file",
       api::DevMode::production,
       {},
       {"beta-access"},
       R"([{"id":"tamsel","name":"tamsel","channels":["live","beta"]},{"id":"quon","name":"quon","channels":["live"]}]})",
       "[" + fresh_update("tamsel", "live") + "," + fresh_update("tamsel", "beta") + "," +
           fresh_update("quon", "live") + "]"},
      {"a beta-access directory does not count",
       api::DevMode::production,
       {"beta-access"},
       {},
       std::string(kBuiltInGames).substr(9, std::string::npos),
       kBuiltInUpdates},
      // the launcher's own generations are no game, but an update target
      {"dev mode",
       api::DevMode::dev,
       {"installs/launcher-generations/0-1-28/versions/1"},
       {},
       R"([{"id":"tamsel","name":"tamsel","channels":["live","beta"]},{"id":"quon","name":"quon","channels":["live"]}]})",
       "[" + fresh_update("tamsel", "live") + "," + fresh_update("tamsel", "beta") + "," +
           fresh_update("quon", "live") + "," + fresh_update("launcher-generations", "0-1-28") + "]"},
      {"an installed game",
       api::DevMode::production,
       {"installs/demo/live/versions/1"},
       {},
       R"([{"id":"tamsel","name":"tamsel","channels":["live"]},{"id":"quon","name":"quon","channels":["live"]},)"
       R"({"id":"demo","name":"demo","channels":["live"]}]})",
       "[" + fresh_update("tamsel", "live") + "," + fresh_update("quon", "live") + "," + fresh_update("demo", "live") +
           "]"},
  };
  for (const auto& c : cases) {
    tamctl_test::TempDir root;
    for (const auto& d : c.dirs) std::filesystem::create_directories(root / d);
    // Writing an empty string through a temporary stream creates the empty marker file.
    for (const auto& f : c.files) std::ofstream(root / f) << "";
    TestOwnerOptions options;
    options.data_root = root.path();
    options.dev = c.dev;
    TestOwner owner(std::move(options));
    RawClient client(owner.port());
    client.handshake();
    EXPECT_EQ(client.request("list_games"), success_line(no_op, R"({"games":)" + c.games)) << c.label;
    // Nothing in these cases changes settings or raises events, so every snapshot carries the
    // defaults and cursor 0.
    EXPECT_EQ(client.request("snapshot"), snapshot_answer(0, kDefaults, c.updates)) << c.label;
  }
}

// Records the launches it is handed and answers one instance.
class RecordingSupervisor final : public instances::Supervisor {
 public:
  // Copies of the launch requests in the order they arrived, read by the test after each request
  // returns.
  std::vector<protocol::LaunchRequest> launches;
  instances::SupervisorResult<protocol::LaunchResponse> launch(protocol::LaunchRequest request,
                                                               instances::LaunchCallbacks) override {
    launches.push_back(request);
    // Answers instance inst-1 with pid 7, version "d" and start 1, and echoes the request's game,
    // channel, profile and operation id.
    return protocol::LaunchResponse{"inst-1", request.game,        request.channel, request.profile, 7, "d",
                                    1,        request.operation_id};
  }
  // The stop and focus methods answer NotFound for any id, and the list method answers an empty
  // list.
  instances::SupervisorResult<protocol::StopInstanceResponse> stop_instance(const std::string& id,
                                                                            instances::StopMode) override {
    return std::unexpected(protocol::CoreError::NotFound{"instance", id});
  }
  instances::SupervisorResult<protocol::FocusInstanceResponse> focus_instance(const std::string& id) override {
    return std::unexpected(protocol::CoreError::NotFound{"instance", id});
  }
  instances::SupervisorResult<protocol::ListInstancesResponse> list_instances(
      const std::optional<std::string>&) override {
    return protocol::ListInstancesResponse{};
  }
};

TEST(LaunchRoad, TheScaleOfTheSettingsReachesTheSupervisorAndItsAnswersComeBack) {
  tamctl_test::TempDir root;
  auto supervisor = std::make_shared<RecordingSupervisor>();
  TestOwnerOptions options;
  options.data_root = root.path();
  // Every command context gets this one supervisor, so the test can inspect what reached it.
  options.supervisors = [supervisor](const api::CommandContext&) { return supervisor; };
  TestOwner owner(std::move(options));
  RawClient client(owner.port());
  client.handshake();
  ASSERT_NE(client.request("set_settings", R"({"per_game":{"tamsel":{"channels":["live"],"scale":1.5}}})")
                .find(R"("success":true)"),
            std::string::npos);
  // The request carries operation id op-1, so the reply's frame names that operation rather than
  // none.
  EXPECT_EQ(
      client.request("launch", R"({"game":"tamsel","channel":"live","profile":"main","extra_args":["--a"]})", "op-1"),
      success_line(op("op-1"), R"({"instance_id":"inst-1","game":"tamsel","channel":"live","profile":"main",)"
                               R"("pid":7,"version":"d","started_at":1,"operation_id":"op-1"})"));
  ASSERT_EQ(supervisor->launches.size(), 1u);
  // The owner puts the per-game scale, written as --scale=1.5, ahead of the caller's own extra
  // arguments.
  EXPECT_EQ(supervisor->launches[0].extra_args, (std::vector<std::string>{"--scale=1.5", "--a"}));
  // A profile id starting with an uppercase letter is refused before the supervisor is called,
  // which the unchanged count of one launch shows.
  EXPECT_EQ(client.request("launch", R"({"game":"tamsel","channel":"live","profile":"Main"})"),
            failure_line(no_op, protocol::CoreError::InvalidArgument{
                                    "launch", "profile id Main: must start with a lowercase ASCII letter or digit"}));
  EXPECT_EQ(supervisor->launches.size(), 1u);
  // The supervisor's NotFound comes back unchanged as the failure line.
  EXPECT_EQ(client.request("stop_instance", R"({"instance_id":"inst-9"})"),
            failure_line(no_op, protocol::CoreError::NotFound{"instance", "inst-9"}));
  EXPECT_EQ(client.request("list_instances"), success_line(no_op, R"({"instances":[]})"));
}

TEST(LaunchRoad, TheInstanceCommandsReachTheOwnersSupervisor) {
  TestOwner owner;
  RawClient client(owner.port());
  client.handshake();
  // The owner built without a supervisors option still answers focus_instance, here with NotFound
  // for inst-1.
  EXPECT_EQ(client.request("focus_instance", R"({"instance_id":"inst-1"})"),
            failure_line(no_op, protocol::CoreError::NotFound{"instance", "inst-1"}));
}

}  // namespace
